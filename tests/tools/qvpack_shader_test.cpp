/*
 * Runs qvpack on small games written to temporary folders and checks what it makes of their shader
 * stages and of the materials that pair them. Tests write GLSL sources, pass a piece of JSON to
 * Game::pack and judge the exit code and the printed text; two of them also read the baked stages
 * back with the engine's own functions, and one reads the game's setup. The rule behind much of it
 * is that a painter is stored under a name built from the outputs of its shaper, so a pair is
 * found only when both agree. Mounted archives and the resource registry are shared by the whole
 * process, so a test that mounts one clears both before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/material_definition.h"
#include "graphics/shader_file.h"
#include "graphics/shaders.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "resources/kind_folders.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

// Leaves the kinds object open after a comma, so at least one more kind must follow. The start
// script is only listed as external, which spares these games a Lua source.
const char* gameHead = R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s", "kinds": {
  "Script": {"resources": [{"name": "s", "external": true}]}, )";

// The block follows std140: Matrix fills bytes 0 to 63, centre takes 12 bytes from 64, and radius
// fits right behind it at 76, which makes 80 in all. The interface test counts on these offsets,
// so a member added or moved here changes its numbers.
const char* glowShaper = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(location = 1) out float weights[3];
layout(set = 1, binding = 0) uniform ShaperData { mat4 Matrix; vec3 centre; float radius; };
layout(set = 1, binding = 1) uniform sampler2D Noise;
void main() {
  colour = vec4(uv, 1.0, 1.0) * textureLod(Noise, position, 0.0).r;
  weights[0] = weights[1] = weights[2] = radius;
  gl_Position = Matrix * vec4(position + centre.xy, 0.0, 1.0);
}
)";

// Its inputs repeat the shaper's outputs in name, type and location, which is what lets it be
// baked for them. Its uniforms and images are in set 0, while those of a shaper are in set 1.
const char* glowPainter = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 1) in float weights[3];
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform PainterData { mat4 DyeOn; vec4 DyeOff; };
layout(set = 0, binding = 1) uniform sampler2D Texture;
layout(set = 0, binding = 2) uniform sampler2D Mask;
void main() {
  result = DyeOn * (colour * texture(Texture, vec2(weights[1])) * texture(Mask, vec2(0.5)).a) + DyeOff;
}
)";

struct Game {
  qvtest::TempFolder folder;
  fs::path source() const { return folder.path() / "game"; }
  fs::path out() const { return folder.path() / "out"; }
  // The sources must be in place before this call, which writes the description and runs qvpack at
  // once. The two braces close the kinds and the description that gameHead left open.
  qvtest::PackResult pack(const std::string& kinds) {
    qvtest::writeFile(source() / "game.json", std::string(gameHead) + kinds + "}}");
    return qvtest::runPack({"game", source().string(), out().string()});
  }
};

// Gives an empty text on success and otherwise the step that failed, so that a failed comparison
// prints the reason. An archive has to be mounted first. `shaper` tells which of the two stages
// the block is read as; body and block belong to the caller and outlive the call.
std::string readBaked(const std::string& keyString, qv::ShaderBody& body, bool shaper, qv::DecodedBlock& block) {
  if (qv::openShaderFile(qv::hashResourceKey(keyString), block) != qv::kShaderFileOpen) return "not found";
  return qv::readShaderBody(block.data.get(), block.size, shaper, body) ? "" : "damaged";
}

// The order of the steps is fixed: the painter's file name needs the shaper's outputs, so the
// shaper is read first and the painter is then looked up by what was found in it. A wrong output
// would show up as a painter that is not found.
TEST(QvpackShaders, TheInterfaceIsReadFromTheModuleAndThePainterIsKeyedByTheShaperOutputs) {
  Game game;
  qvtest::writeFile(game.source() / "fx/glow.vert", glowShaper);
  qvtest::writeFile(game.source() / "fx/glow.frag", glowPainter);
  qvtest::PackResult result = game.pack(R"(
    "Shaper": {"folder": "fx", "resources": [{"name": "glow", "source": "fx/glow.vert", "inputs": [7, 0]}]},
    "Painter": {"folder": "fx", "resources": [{"name": "glow", "source": "fx/glow.frag", "shapers": ["glow"]}]})");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(qv::mountGameSource((game.out() / "arch.qva").string()));

  qv::ShaderBody shaper;
  qv::DecodedBlock shaperFile;
  ASSERT_EQ(readBaked(qv::shaperFileName("fx/glow", nullptr), shaper, true, shaperFile), "");
  // The inputs 7 and 0 become the bits 0x80 and 0x01, together 0x81. The mask does not keep the
  // order in which they were listed.
  EXPECT_EQ(shaper.inputMask, 0x81);
  EXPECT_EQ(shaper.layout.uniformSize, 80);
  EXPECT_EQ(shaper.layout.members, (std::map<std::string, qv::UniformMember>{
                                       {"Matrix", {0, 64}}, {"centre", {64, 12}}, {"radius", {76, 4}}}));
  // The sampler is at binding 1, behind the uniform block at binding 0, and images are counted
  // from 0 without the block.
  EXPECT_EQ(shaper.layout.images, (std::map<std::string, uint16_t>{{"Noise", 0}}));
  // colour is a vec4 at location 0, hence the 0 in front and the 4 components. weights is a float
  // array at location 1: one component, with its length 3 in the list at the end.
  EXPECT_EQ(shaper.outputs, (std::map<std::string, qv::ShaderOutput>{{"colour", {0, 0, 4, 1, {}}},
                                                                     {"weights", {1, 0, 1, 1, {3}}}}));

  // The engine asks for the painter under the name built from those outputs.
  qv::Resource* record = qv::findOrCreateResource("Painter", qv::painterResourceName("glow", shaper.outputs));
  qv::ShaderBody painter;
  qv::DecodedBlock painterFile;
  // The record carries the painter's name with the outputs in it, while the path gives only folder
  // and short name; the file name is made from both.
  ASSERT_EQ(readBaked(qv::painterFileName("fx/glow", record), painter, false, painterFile), "");
  EXPECT_EQ(painter.layout.members.at("DyeOn"), (qv::UniformMember{0, 64}));
  EXPECT_EQ(painter.layout.members.at("DyeOff"), (qv::UniformMember{64, 16}));
  // Bindings 1 and 2 become images 0 and 1, by the same count that gave Noise its 0.
  EXPECT_EQ(painter.layout.images, (std::map<std::string, uint16_t>{{"Texture", 0}, {"Mask", 1}}));
  // Without these two calls the next test would still find this archive and its records, under
  // names that it uses itself.
  qv::unmountGameSources();
  qv::destroyResourceRegistry();
}

// A non-empty Material folder is where the engine loads shapers and painters from: they
// are keyed there, whatever their own kinds' folders say.
TEST(QvpackShaders, AMaterialFolderHoldsTheShapersAndPainters) {
  Game game;
  qvtest::writeFile(game.source() / "fx/glow.vert", glowShaper);
  qvtest::writeFile(game.source() / "fx/glow.frag", glowPainter);
  // The three kinds disagree on purpose: fx for the shaper, no folder for the painter, mat for the
  // material. Both stages must end up under mat/.
  qvtest::PackResult result = game.pack(R"(
    "Shaper": {"folder": "fx", "resources": [{"name": "glow", "source": "fx/glow.vert", "inputs": [7, 0]}]},
    "Painter": {"resources": [{"name": "glow", "source": "fx/glow.frag", "shapers": ["glow"]}]},
    "Material": {"folder": "mat", "resources": [{"name": "m", "definition": {"shaper": "glow", "painter": "glow"}}]})");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(qv::mountGameSource((game.out() / "arch.qva").string()));
  qv::ShaderBody shaper, painter;
  qv::DecodedBlock shaperFile, painterFile;
  ASSERT_EQ(readBaked(qv::shaperFileName("mat/glow", nullptr), shaper, true, shaperFile), "");
  qv::Resource* record = qv::findOrCreateResource("Painter", qv::painterResourceName("glow", shaper.outputs));
  EXPECT_EQ(readBaked(qv::painterFileName("mat/glow", record), painter, false, painterFile), "");
  // The shaper must have moved and not been stored twice, so its own folder no longer leads to it.
  EXPECT_EQ(readBaked(qv::shaperFileName("fx/glow", nullptr), shaper, true, shaperFile), "not found");
  // The engine's rule, which qvpack keys by.
  std::array<std::string, 9> folders;
  folders[6] = "fx/";  // Shaper
  // While the Material folder is empty, the shaper's own folder counts; once mat/ is set below, it
  // wins over fx/.
  EXPECT_EQ(qv::kindLoadFolder("Shaper", folders), "fx/");
  folders[4] = "mat/";  // Material
  folders[3] = "maps/";  // Map
  for (const char* kind : {"Shaper", "Painter"}) EXPECT_EQ(qv::kindLoadFolder(kind, folders), "mat/") << kind;
  // The Material folder redirects the two stages only: materials themselves load from no folder,
  // even with mat/ set.
  EXPECT_EQ(qv::kindLoadFolder("Material", folders), "");
  EXPECT_EQ(qv::kindLoadFolder("Tileset", folders), "maps/");
  EXPECT_EQ(qv::kindLoadFolder("Map", folders), "maps/");
  qv::unmountGameSources();
  qv::destroyResourceRegistry();
}

TEST(QvpackShaders, MaterialsAreCheckedAndNamedInTheSetup) {
  // Ends inside the list of materials, so that a test adds only its entries. tint and uvTint are
  // baked from one source for outputs that differ in name alone, texCoord and uv; flat is baked
  // for a shaper that hands on nothing, written as an empty object.
  const std::string stages = R"(
    "Shaper": {"folder": "fx", "resources": [{"name": "glow", "source": "fx/glow.vert", "inputs": [0, 7]}]},
    "Painter": {"folder": "fx", "resources": [{"name": "glow", "source": "fx/glow.frag", "shapers": ["glow"]},
      {"name": "tint", "source": "fx/tint.frag", "outputs": [{"texCoord": {"l": 0, "b": 0, "c": 2, "r": 1, "d": []}}]},
      {"name": "uvTint", "source": "fx/tint.frag", "outputs": [{"uv": {"l": 0, "b": 0, "c": 2, "r": 1, "d": []}}]},
      {"name": "flat", "source": "fx/flat.frag", "outputs": [{}]}]},
    "Material": {"resources": [)";
  auto pack = [&](Game& game, const std::string& materials) {
    qvtest::writeFile(game.source() / "fx/glow.vert", glowShaper);
    qvtest::writeFile(game.source() / "fx/glow.frag", glowPainter);
    // The input is called `at`, yet the source is accepted for an output texCoord as well as for
    // uv: a painter's input is matched to an output by location and type. The output's name counts
    // later, when a material looks for its painter.
    qvtest::writeFile(game.source() / "fx/tint.frag",
                      "#version 450\nlayout(location = 0) in vec2 at;\nlayout(location = 0) out vec4 o;\n"
                      "void main() { o = vec4(at, 0.0, 1.0); }\n");
    qvtest::writeFile(game.source() / "fx/flat.frag",
                      "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }\n");
    return game.pack(stages + materials + "]}");
  };
  {
    Game game;
    // tinted and tintedPoints rely on both engine shapers handing on texCoord as a vec2 at
    // location 0, the outputs that tint was baked for. tintedByDefault names no shaper and so gets
    // *Texture2D. flatSolid joins a shaper without outputs to the painter made for none.
    qvtest::PackResult result = pack(game, R"({"name": "glowing", "definition": {"shaper": "glow", "painter": "glow", "clear": true}},
      {"name": "lines", "definition": {"shaper": "*Solid2D", "painter": "*Solid", "topology": "lineStrip", "fillMode": "lines"}},
      {"name": "tinted", "definition": {"shaper": "*Texture2D", "painter": "tint"}},
      {"name": "tintedPoints", "definition": {"shaper": "*PointsTexture2D", "painter": "tint", "topology": "points"}},
      {"name": "flatSolid", "definition": {"shaper": "*Solid2D", "painter": "flat"}},
      {"name": "tintedByDefault", "definition": {"painter": "tint"}})");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(qv::mountGameSource((game.out() / "arch.qva").string()));
    std::string error;
    std::unique_ptr<qv::GameSetup> setup = qv::readGameSetup("G", &error);
    ASSERT_NE(setup, nullptr) << error;
    std::map<std::string, std::string> named;
    // Turns the setup's list of records and short names around, to look a material up by its short
    // name. The kind is tested because other resources stand in the same list.
    for (const auto& [record, shortName] : setup->resourceNameList)
      if (record->kind == "Material") named[shortName] = record->canonicalName;
    Json::Value ignored;
    // A material's full name is its definition with the keys in alphabetical order, whatever order
    // the description used. The expected text goes through splitResourceName to get the same form
    // as the stored name.
    EXPECT_EQ(named["glowing"], qv::splitResourceName(R"({"clear":true,"painter":"glow","shaper":"glow"})", ignored));
    for (const char* made : {"lines", "tinted", "tintedPoints", "flatSolid", "tintedByDefault"})
      EXPECT_EQ(named.count(made), 1u) << made;
    // The setup's list points at records of the registry, so it is released while the registry
    // still stands.
    qv::destroyGameSetup(*setup);
    qv::unmountGameSources();
    qv::destroyResourceRegistry();
  }
  // Each row is one material, which is why a field path in a message has the index 0. The uvTint
  // row shows that names count: its output has the type and location of texCoord but is called uv,
  // so no painter is found. The advice at the end depends on the shaper: an engine shaper needs
  // its outputs listed, one of the game's own is named under "shapers".
  const std::pair<const char*, const char*> refused[] = {
      {R"({"name": "m", "definition": {"fillMode": "line"}})", "kinds.Material.resources[0].definition: fillMode is one of"},
      {R"({"name": "m", "definition": {"clear": 1}})", "definition.clear: expected true or false"},
      {R"({"name": "m", "definition": {"colour": "red"}})", "definition.colour: unknown key"},
      {R"({"name": "m", "definition": {"shaper": "nope"}})", "definition.shaper: 'nope' is not a shaper of this game"},
      {R"({"name": "m", "definition": {"shaper": "glow", "painter": "other"}})",
       "definition.painter: 'other' is not a painter of this game made for the shaper 'glow'"},
      {R"({"name": "*Mine", "definition": {}})", "kinds.Material.resources[0].name: a short name has no"},
      // A game painter with an engine shaper must be baked for that shaper's outputs.
      {R"({"name": "m", "definition": {"shaper": "*Texture2D", "painter": "glow"}})",
       "definition.painter: 'glow' is not a painter of this game made for the shaper '*Texture2D'; list the "
       "shaper's outputs under the painter's \"outputs\": [{\"texCoord\": {\"l\": 0, \"b\": 0, \"c\": 2, \"r\": 1, "
       "\"d\": []}}]"},
      {R"({"name": "m", "definition": {"painter": "uvTint"}})",
       "definition.painter: 'uvTint' is not a painter of this game made for the shaper '*Texture2D'; list the "
       "shaper's outputs under the painter's \"outputs\": [{\"texCoord\""},
      {R"({"name": "m", "definition": {"shaper": "*Solid2D", "painter": "tint"}})",
       "'tint' is not a painter of this game made for the shaper '*Solid2D'; list the shaper's outputs under the "
       "painter's \"outputs\": [{}]"},
      {R"({"name": "m", "definition": {"shaper": "glow", "painter": "tint"}})",
       "'tint' is not a painter of this game made for the shaper 'glow'; list the shaper under the painter's "
       "\"shapers\""},
      {R"({"name": "m", "definition": {"shaper": "*Nope"}})",
       "definition.shaper: '*Nope' is not one of the engine's shapers (*Points2D, *PointsTexture2D, *Solid2D, "
       "*Texture2D)"},
  };
  for (const auto& [entry, message] : refused) {
    Game game;
    qvtest::PackResult result = pack(game, entry);
    EXPECT_EQ(result.exitCode, 1) << entry;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
  }
}

// The engine's painters are in its archive only for the outputs of the engine's shapers:
// a game shaper paired with one must hand on exactly what it reads. One output more,
// texCoord under another name, or at another location or of another type, finds no painter in the engine and draws nothing, so qvpack
// refuses it, naming the material, the shaper's outputs and what the painter reads; the
// same goes for an engine shaper paired with an engine painter made for the other outputs.
TEST(QvpackShaders, AShaperWithAnEnginePainterHandsOnWhatThePainterReads) {
  // Every variant takes a position at location 0 and texture coordinates at location 1, matching
  // "inputs": [0, 7]. `tail` also closes main, so a variant adds only its outputs and their
  // assignments.
  const std::string head = "#version 450\nlayout(location = 0) in vec2 p;\nlayout(location = 1) in vec2 q;\n";
  const std::string tail = "gl_Position = vec4(p, 0, 1); }\n";
  auto pack = [&](Game& game, const std::string& materials) {
    // The reference: one vec2 texCoord at location 0, just what *Texture reads. Each source after
    // it departs from this in a single point, so its refusal can have only that cause.
    qvtest::writeFile(game.source() / "fx/exact.vert",
                      head + "layout(location = 0) out vec2 texCoord;\nvoid main() { texCoord = q; " + tail);
    qvtest::writeFile(game.source() / "fx/extra.vert",
                      head + "layout(location = 0) out vec2 texCoord;\nlayout(location = 1) out float fade;\n"
                             "void main() { texCoord = q; fade = p.x; " + tail);
    qvtest::writeFile(game.source() / "fx/renamed.vert",
                      head + "layout(location = 0) out vec2 uv;\nvoid main() { uv = q; " + tail);
    qvtest::writeFile(game.source() / "fx/moved.vert",
                      head + "layout(location = 1) out vec2 texCoord;\nvoid main() { texCoord = q; " + tail);
    qvtest::writeFile(game.source() / "fx/wide.vert",
                      head + "layout(location = 0) out vec3 texCoord;\nvoid main() { texCoord = vec3(q, 0); " + tail);
    // No Painter kind is given, so a name with an asterisk can only be met by the engine's
    // painters.
    return game.pack(R"(
    "Shaper": {"folder": "fx", "resources": [{"name": "exact", "source": "fx/exact.vert", "inputs": [0, 7]},
      {"name": "extra", "source": "fx/extra.vert", "inputs": [0, 7]},
      {"name": "renamed", "source": "fx/renamed.vert", "inputs": [0, 7]},
      {"name": "moved", "source": "fx/moved.vert", "inputs": [0, 7]},
      {"name": "wide", "source": "fx/wide.vert", "inputs": [0, 7]}]},
    "Material": {"resources": [)" + materials + "]}");
  };
  {
    Game game;
    // exact goes with two engine painters, as both read the same texCoord. solidPoints covers the
    // other set of outputs, the empty one, with two engine stages.
    qvtest::PackResult result = pack(game, R"({"name": "exactTextured", "definition": {"shaper": "exact", "painter": "*Texture", "clear": true}},
      {"name": "exactDyed", "definition": {"shaper": "exact", "painter": "*DyedTexture"}},
      {"name": "solidPoints", "definition": {"shaper": "*Points2D", "painter": "*Solid"}})");
    EXPECT_EQ(result.exitCode, 0) << result.output;
  }
  // The outputs are printed in the order of their names: fade comes before texCoord although it is
  // at location 1 and texCoord at 0. The match has to be exact both ways: an output too many is
  // refused like a missing one, and a shaper with texCoord is refused for *Solid, which is there
  // for no outputs.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"name": "fading", "definition": {"shaper": "extra", "painter": "*Texture"}})",
       "kinds.Material.resources[0].definition.painter: the Material 'fading' pairs the shaper 'extra', whose "
       "outputs are {\"fade\": {\"l\": 1, \"b\": 0, \"c\": 1, \"r\": 1, \"d\": []}, \"texCoord\": {\"l\": 0, "
       "\"b\": 0, \"c\": 2, \"r\": 1, \"d\": []}}, with the engine's painter '*Texture', which reads `texCoord` "
       "(a vec2 at location 0) and is there for those outputs only: the Material would draw nothing; give it a "
       "painter of the game's own (list 'extra' under its \"shapers\")"},
      {R"({"name": "uvs", "definition": {"shaper": "renamed", "painter": "*DyedTexture"}})",
       "the Material 'uvs' pairs the shaper 'renamed', whose outputs are {\"uv\": {\"l\": 0, \"b\": 0, \"c\": 2, "
       "\"r\": 1, \"d\": []}}, with the engine's painter '*DyedTexture', which reads `texCoord` (a vec2 at "
       "location 0)"},
      // The right name at another location, or of another type: the painter reads neither.
      {R"({"name": "moved", "definition": {"shaper": "moved", "painter": "*Texture"}})",
       "the Material 'moved' pairs the shaper 'moved', whose outputs are {\"texCoord\": {\"l\": 1, \"b\": 0, \"c\": 2, "
       "\"r\": 1, \"d\": []}}, with the engine's painter '*Texture', which reads `texCoord` (a vec2 at location 0)"},
      {R"({"name": "wide", "definition": {"shaper": "wide", "painter": "*DyedTexture"}})",
       "the Material 'wide' pairs the shaper 'wide', whose outputs are {\"texCoord\": {\"l\": 0, \"b\": 0, \"c\": 3, "
       "\"r\": 1, \"d\": []}}, with the engine's painter '*DyedTexture', which reads `texCoord` (a vec2 at location 0)"},
      {R"({"name": "m", "definition": {"shaper": "exact", "painter": "*Solid"}})",
       "the Material 'm' pairs the shaper 'exact', whose outputs are {\"texCoord\""},
      {R"({"name": "m", "definition": {"shaper": "*Solid2D", "painter": "*Texture"}})",
       "the Material 'm' pairs the shaper '*Solid2D', whose outputs are {}, with the engine's painter '*Texture', "
       "which reads `texCoord` (a vec2 at location 0) and is there for those outputs only: the Material would draw "
       "nothing; give it a painter of the game's own (list the shaper's outputs under its \"outputs\": [{}])"},
      {R"({"name": "m", "definition": {"shaper": "*Texture2D", "painter": "*Erase"}})",
       "with the engine's painter '*Erase', which reads nothing and is there for those outputs only"},
      {R"({"name": "m", "definition": {"painter": "*Glow"}})",
       "definition.painter: '*Glow' is not one of the engine's painters (*, *Dyed, *DyedPixelUpscale, "
       "*DyedSolid, *DyedTexture, *Erase, *PixelUpscale, *Solid, *Texture)"},
  };
  for (const auto& [entry, message] : refused) {
    Game game;
    qvtest::PackResult result = pack(game, entry);
    EXPECT_EQ(result.exitCode, 1) << entry;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
  }
}

// Each input qvpack cannot use is refused with the file, the field and the reason, and
// nothing is written.
TEST(QvpackShaders, RefusesStagesItCannotDescribe) {
  const std::string solid = "#version 450\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0, 1); }\n";
  // Two inputs and one vec2 output serve several rows: a list that is too short, bits that no
  // drawing call gives, and an output too narrow for the vec4 of reads.frag.
  const std::string two = "#version 450\nlayout(location = 0) in vec2 p;\nlayout(location = 1) in vec2 q;\n"
                          "layout(location = 0) out vec2 uv;\nvoid main() { uv = q; gl_Position = vec4(p, 0, 1); }\n";
  // The vec3 at location 1 clashes with bit 7, whose texture coordinates are a vec2.
  const std::string three = "#version 450\nlayout(location = 0) in vec2 p;\nlayout(location = 1) in vec3 q;\n"
                            "layout(location = 0) out vec3 uv;\nvoid main() { uv = q; gl_Position = vec4(p, 0, 1); }\n";
  // Set 0 is where a painter keeps its uniform block; a shaper must use set 1.
  const std::string wrongSet = "#version 450\nlayout(location = 0) in vec2 p;\n"
                               "layout(set = 0, binding = 0) uniform U { mat4 Matrix; };\n"
                               "void main() { gl_Position = Matrix * vec4(p, 0, 1); }\n";
  const std::string readsColour = "#version 450\nlayout(location = 0) in vec4 c;\nlayout(location = 0) out vec4 o;\n"
                                  "void main() { o = c; }\n";
  // It reads no input, so rows using it are refused for the entry itself and not for a mismatch
  // with a shaper.
  const std::string white = "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n";
  // The shaper is called s, the name under which the painter rows refer to it. `inputs` is the
  // JSON list as text, so that values such as -1 can be written too.
  auto shaperEntry = [](const std::string& source, const std::string& inputs) {
    return R"("Shaper": {"resources": [{"name": "s", "source": ")" + source + R"(", "inputs": )" + inputs + "}]}";
  };
  struct Case {
    std::string kinds;
    std::string message;
  } cases[] = {
      {shaperEntry("bad.vert", "[0]"), "kinds.Shaper.resources[0].source: glslc cannot compile bad.vert"},
      {shaperEntry("missing.vert", "[0]"), "kinds.Shaper.resources[0].source: cannot read"},
      {shaperEntry("two.vert", "[0]"), "kinds.Shaper.resources[0].inputs: two.vert reads 2 vertex inputs, the list names 1"},
      {shaperEntry("three.vert", "[0, 7]"), "the input 'q' at location 1 must be a float vector of 2 for bit 7"},
      // Bits no drawing call gives (a shaper reading them draws nothing) and bits that
      // are none.
      {shaperEntry("two.vert", "[0, 2]"),
       "kinds.Shaper.resources[0].inputs: bit 2 is given by no drawing call: the drawing calls give bits 0 "
       "(positions) and 7 (texture coordinates)"},
      {shaperEntry("two.vert", "[0, 10]"), "inputs: bit 10 is given by no drawing call"},
      {shaperEntry("two.vert", "[0, -1]"), "inputs: bit -1 is given by no drawing call"},
      {shaperEntry("wrongset.vert", "[0]"), "wrongset.vert: the uniform block must be set 1 binding 0"},
      {shaperEntry("solid.vert", "[0]") + R"(, "Painter": {"resources": [{"name": "p", "source": "reads.frag", "shapers": ["s"]}]})",
       "kinds.Painter.resources[0].shapers[0]: the painter 'p' reads 'c' at location 0, which is not an output of "
       "the shaper 's'"},
      {shaperEntry("two.vert", "[0, 7]") + R"(, "Painter": {"resources": [{"name": "p", "source": "reads.frag", "shapers": ["s"]}]})",
       "the painter 'p' reads 'c' at location 0, which is not an output of the shaper 's'"},  // a vec2 is no vec4
      {R"("Painter": {"resources": [{"name": "p", "source": "reads.frag", "outputs": [{"c": {"l": 0, "b": 0, "c": 3, "r": 1}}]}]})",
       "kinds.Painter.resources[0].outputs[0]: the painter 'p' reads 'c' at location 0, which is not an output of "
       "the shaper that outputs[0] describes"},
      {R"("Painter": {"resources": [{"name": "p", "source": "white.frag"}]})",
       "kinds.Painter.resources[0]: a painter needs \"shapers\" or \"outputs\""},
      {R"("Painter": {"resources": [{"name": "p", "source": "white.frag", "shapers": ["elsewhere"]}]})",
       "shapers[0]: 'elsewhere' is not a shaper of this game"},
      {R"("Painter": {"resources": [{"name": "p", "source": "white.frag", "outputs": [{"uv": {"l": 0, "b": 0, "c": 300, "r": 1}}]}]})",
       "outputs[0].uv: c: expected an integer from 0 to 255"},
      {R"("Painter": {"resources": [{"name": "p{}", "source": "white.frag", "outputs": [{}]}]})",
       "kinds.Painter.resources[0].name: the outputs are added to the name"},
  };
  for (const Case& c : cases) {
    Game game;
    // The semicolon missing after vec4(1) makes glslc fail. missing.vert, in contrast, is not
    // written at all.
    qvtest::writeFile(game.source() / "bad.vert", "#version 450\nvoid main() { gl_Position = vec4(1) }\n");
    qvtest::writeFile(game.source() / "solid.vert", solid);
    qvtest::writeFile(game.source() / "two.vert", two);
    qvtest::writeFile(game.source() / "three.vert", three);
    qvtest::writeFile(game.source() / "wrongset.vert", wrongSet);
    qvtest::writeFile(game.source() / "reads.frag", readsColour);
    qvtest::writeFile(game.source() / "white.frag", white);
    qvtest::PackResult result = game.pack(c.kinds);
    EXPECT_EQ(result.exitCode, 1) << c.kinds;
    const std::string prefix = "qvpack: " + (game.source() / "game.json").string() + ": ";
    // The path of game.json is looked for on its own, as some messages in the table start only in
    // the middle of the line.
    EXPECT_NE(result.output.find(prefix), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(game.out()) && !fs::is_empty(game.out())) << c.kinds;
  }

  // A painter made for outputs given by hand, for a shaper of another game, packs.
  Game game;
  qvtest::writeFile(game.source() / "reads.frag", readsColour);
  // With 3 components this same entry is refused above; with 4 it fits the vec4 that reads.frag
  // takes. The shaper need not be in the game, and the outputs may leave out "d" when there is no
  // array.
  qvtest::PackResult result = game.pack(
      R"("Painter": {"resources": [{"name": "p", "source": "reads.frag", "outputs": [{"c": {"l": 0, "b": 0, "c": 4, "r": 1}}]}]})");
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
