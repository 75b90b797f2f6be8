// What qvpack writes for a stage's interface (outputs, input mask, uniform members,
// images: every byte of a baked shader body before its code) stays as it was, for the
// engine's own shaders and for stages that use every form of interface it describes.
// The expected bytes were written by qvpack's first interface reader; a reader that
// reads any field differently changes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graphics/material_definition.h"
#include "graphics/shader_file.h"
#include "graphics/shaders.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"
#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

// Outputs of every shape a shaper can hand on: vectors, integers, flat matrices, arrays
// of arrays; a uniform block with padding, a nested struct and an array; three images.
const char* everyOutputShaper = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 texCoord;
layout(location = 1) flat out ivec3 cell;
layout(location = 2) flat out uint tag;
layout(location = 3) out mat3x2 turn;
layout(location = 6) out float weights[2][3];
struct Light { vec3 colour; float power; };
layout(set = 1, binding = 0) uniform ShaperData {
  mat4 Matrix;
  float scale;
  vec3 offset;
  Light light;
  vec4 corners[2];
};
layout(set = 1, binding = 1) uniform sampler2D First;
layout(set = 1, binding = 2) uniform sampler2D Second;
layout(set = 1, binding = 3) uniform sampler2D Third;
void main() {
  texCoord = uv * scale + textureLod(First, uv, 0.0).xy + textureLod(Second, uv, 0.0).xy +
             textureLod(Third, uv, 0.0).xy;
  cell = ivec3(1, 2, 3);
  tag = 7u;
  turn = mat3x2(light.power);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) weights[i][j] = corners[i][j] + light.colour[j];
  gl_Position = Matrix * vec4(position + offset.xy, 0.0, 1.0);
}
)";

// Its inputs repeat the locations and types of everyOutputShaper's outputs. A mat3x2 takes one
// location for each of its three columns, 3 to 5, which is why weights starts at 6 in both. main
// reads every input and every uniform, so none can drop out of the interface as unused. In the
// block DyeOn fills bytes 0 to 63, DyeOff 64 to 79 and textureSize 80 to 87, which rounds up to
// 96.
const char* everyInputPainter = R"(#version 450
layout(location = 0) in vec2 texCoord;
layout(location = 1) flat in ivec3 cell;
layout(location = 2) flat in uint tag;
layout(location = 3) in mat3x2 turn;
layout(location = 6) in float weights[2][3];
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform PainterData { mat4 DyeOn; vec4 DyeOff; vec2 textureSize; };
layout(set = 0, binding = 1) uniform sampler2D Texture;
void main() {
  vec4 c = texture(Texture, texCoord / textureSize + turn[1] + vec2(cell.xy) + vec2(float(tag)) + weights[1][2]);
  result = DyeOn * c + DyeOff;
}
)";

// A painter without uniforms or images.
const char* bareShaper = "#version 450\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0, 1); }\n";
// Pairs with bareShaper, which hands on nothing but gl_Position, so the two cover an interface
// whose lists are empty.
const char* barePainter = "#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n";

// Two lowercase digits for each byte and nothing between them, the form of the expected strings in
// the test: the bytes 0x0a and 0xff give "0aff".
std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  // Two digits and the terminating null that snprintf writes.
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    out += digits;
  }
  return out;
}

// The body bytes of the baked file under the key before its code size (which is the
// compiler's); "" when it is missing.
std::string interfaceBytes(const std::string& key, bool shaper, std::map<std::string, qv::ShaderOutput>* outputs) {
  // body.code points into this block's data, so the block has to live until the bytes before the
  // code are copied out as hex.
  qv::DecodedBlock block;
  // No expected string is empty, so a file that can't be opened shows up as a mismatch in the
  // caller.
  if (qv::openShaderFile(qv::hashResourceKey(key), block) != qv::kShaderFileOpen) return "";
  qv::ShaderBody body;
  // Not a hex string, so a failure message tells a body that can't be read from a missing file and
  // from one with different bytes.
  if (!qv::readShaderBody(block.data.get(), block.size, shaper, body)) return "damaged";
  // A copy, which outlives the block; the painters that are looked up later need it.
  if (outputs) *outputs = body.outputs;
  // The 8 bytes left off are the code size, which stands right before the code. *Solid's 12
  // expected digits are 6 bytes, so its code starts at offset 14.
  return hex(block.data.get(), size_t(body.code - block.data.get()) - 8);
}

// Packs the engine's shaders and the four above as one game, mounts the archive and compares each
// stage's interface bytes with the table. Shapers come first, because a painter is found through
// the outputs read from its shaper.
TEST(QvpackReflection, TheInterfaceBytesOfTheEngineShadersAndEveryInterfaceForm) {
  qvtest::TempFolder folder;
  const fs::path game = folder.path() / "game";
  // The shaders come from the source tree, so a change to an interface there also needs new
  // expected bytes here.
  const fs::path builtin = fs::path(QV_SOURCE_ROOT) / "games/QVLogo/shaders";
  fs::create_directories(game / "shaders");
  for (const auto& file : fs::directory_iterator(builtin))
    fs::copy_file(file.path(), game / "shaders" / file.path().filename());
  qvtest::writeFile(game / "shaders/every.vert", everyOutputShaper);
  qvtest::writeFile(game / "shaders/every.frag", everyInputPainter);
  qvtest::writeFile(game / "shaders/bare.vert", bareShaper);
  qvtest::writeFile(game / "shaders/bare.frag", barePainter);
  // Each stage in the table below needs its resource here under the same name. *Texture lists two
  // shapers and is looked up once for each.
  qvtest::writeFile(game / "game.json", R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s", "kinds": {
    "Script": {"resources": [{"name": "s", "external": true}]},
    "Shaper": {"resources": [
      {"name": "*Texture2D", "source": "shaders/texture2d.vert", "inputs": [0, 7]},
      {"name": "*PointsTexture2D", "source": "shaders/points_texture2d.vert", "inputs": [0, 7]},
      {"name": "*Solid2D", "source": "shaders/solid2d.vert", "inputs": [0]},
      {"name": "*Points2D", "source": "shaders/points2d.vert", "inputs": [0]},
      {"name": "every", "source": "shaders/every.vert", "inputs": [0, 7]},
      {"name": "bare", "source": "shaders/bare.vert", "inputs": [0]}]},
    "Painter": {"resources": [
      {"name": "*Texture", "source": "shaders/texture.frag", "shapers": ["*Texture2D", "*PointsTexture2D"]},
      {"name": "*DyedTexture", "source": "shaders/dyed_texture.frag", "shapers": ["*Texture2D"]},
      {"name": "*PixelUpscale", "source": "shaders/pixel_upscale.frag", "shapers": ["*Texture2D"]},
      {"name": "*DyedPixelUpscale", "source": "shaders/dyed_pixel_upscale.frag", "shapers": ["*Texture2D"]},
      {"name": "*Solid", "source": "shaders/solid.frag", "shapers": ["*Solid2D"]},
      {"name": "*DyedSolid", "source": "shaders/dyed_solid.frag", "shapers": ["*Solid2D"]},
      {"name": "*Erase", "source": "shaders/erase.frag", "shapers": ["*Solid2D"]},
      {"name": "every", "source": "shaders/every.frag", "shapers": ["every"]},
      {"name": "bare", "source": "shaders/bare.frag", "shapers": ["bare"]}]}}})");
  qvtest::PackResult result = qvtest::runPack({"game", game.string(), (folder.path() / "out").string()});
  // Nothing below can run without an archive, so the test stops here and shows what qvpack
  // printed.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));

  // Rows are read from top to bottom: a shaper's row has to stand above those of the painters made
  // for it.
  struct Stage {
    const char* name;
    const char* shaper;  // a painter's: the shaper it was made for; null for a shaper
    const char* expected;
  } stages[] = {
      {"*Texture2D", nullptr, "010000000002010010746578436f6f7264810040000100000040000a4d61747269780000"},
      {"*PointsTexture2D", nullptr, "010000000002010010746578436f6f7264810040000100000040000a4d61747269780000"},
      {"*Solid2D", nullptr, "0000010040000100000040000a4d61747269780000"},
      {"*Points2D", nullptr, "0000010040000100000040000a4d61747269780000"},
      {"every", nullptr,
       "05000100010301000863656c6c0200020101000374616700000002010010746578436f6f726403000002030008747572"
       "6e06000001010202000000030000000b77656967687473810090000500000040000a4d6174726978700020000b636f72"
       "6e65727360001000096c6967687450000c000a6f666673657440000400097363616c6503000946697273740a5365636f"
       "6e64095468697264"},
      {"bare", nullptr, "00000100000000000000"},
      {"*Texture", "*Texture2D", "0000000001000b54657874757265"},
      {"*Texture", "*PointsTexture2D", "0000000001000b54657874757265"},
      {"*DyedTexture", "*Texture2D", "50000200400010000a4479654f666600004000094479654f6e01000b54657874757265"},
      {"*PixelUpscale", "*Texture2D",
       "1000020000000800137465787475726553697a65080008001876696577706f727453697a6501000b54657874757265"},
      {"*DyedPixelUpscale", "*Texture2D",
       "60000400400010000a4479654f666600004000094479654f6e50000800137465787475726553697a6558000800187669"
       "6577706f727453697a6501000b54657874757265"},
      {"*Solid", "*Solid2D", "000000000000"},
      {"*DyedSolid", "*Solid2D", "50000200400010000a4479654f666600004000094479654f6e0000"},
      {"*Erase", "*Solid2D", "000000000000"},
      {"every", "every",
       "60000300400010000a4479654f666600004000094479654f6e50000800137465787475726553697a6501000b54657874"
       "757265"},
      {"bare", "bare", "000000000000"},
  };
  // Outputs by shaper name, filled by the shaper rows and read by the painter rows and the last
  // check.
  std::map<std::string, std::map<std::string, qv::ShaderOutput>> shaperOutputs;
  for (const Stage& stage : stages) {
    std::string bytes;
    if (!stage.shaper) {
      // The index creates the entry before the file is read, so a shaper without outputs still has
      // one, an empty map.
      bytes = interfaceBytes(qv::shaperFileName(stage.name, nullptr), true, &shaperOutputs[stage.name]);
    } else {
      // The painter's resource name is built from the outputs of its shaper, not from the shaper's
      // name. Were that shaper not read yet, the index would quietly add an empty map and the
      // painter would be looked up as if it were handed nothing.
      qv::Resource* record =
          qv::findOrCreateResource("Painter", qv::painterResourceName(stage.name, shaperOutputs[stage.shaper]));
      bytes = interfaceBytes(qv::painterFileName(stage.name, record), false, nullptr);
    }
    // An EXPECT lets the loop go on, so one run shows every stage that differs. A painter's
    // message names its shaper too, as in "*Texture for *PointsTexture2D".
    EXPECT_EQ(bytes, stage.expected) << stage.name << (stage.shaper ? std::string(" for ") + stage.shaper : "");
  }
  // The table qvpack checks a game's painter for an engine shaper against is what the
  // engine's shapers hand on.
  std::map<std::string, std::map<std::string, qv::ShaderOutput>> engineShapers;
  // The star marks the engine's own shapers; "every" and "bare" exist only in this test and stay
  // out of the comparison.
  for (const auto& [name, outputs] : shaperOutputs)
    if (name[0] == '*') engineShapers[name] = outputs;
  // Equal maps have the same names as well as the same outputs, so a shaper added to the engine's
  // table also needs a resource and a row here.
  EXPECT_EQ(engineShapers, qv::builtinShaperOutputs());
  // The archive is let go while its folder still exists: folder is destroyed only at the end of
  // the test.
  qv::unmountGameSources();
  // Drops the painter records the loop created, so that they don't carry over into another test of
  // the same process.
  qv::destroyResourceRegistry();
}

}  // namespace
