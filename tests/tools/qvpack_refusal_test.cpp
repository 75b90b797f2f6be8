// What qvpack refuses because the engine would fail it without a word, gathered in one
// table: each broken input is refused with the description's file and the field, and no
// archive is written. Then every game of the repository still packs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/audio_world.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "support/png_file.h"

namespace {
namespace fs = std::filesystem;

// A bare JSON member without braces, spliced into the description as text. A case that needs
// another start script or a list of languages replaces it whole.
const char* startMain = R"("startScript": "main")";

// A description of the game: `top` holds its start script and what else it gives beside
// its kinds.
std::string description(const std::string& kinds, const std::string& top = startMain) {
  // Both arguments go in as raw text. The commas around `top` are written here, so `top` must hold
  // at least one member and end without a comma, while `kinds` may be empty.
  return R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
  "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], )" +
         top + R"(, "kinds": {)" + kinds + "}}";
}

// It reads one input, at location 0, which is why its entry lists "inputs": [0]. It hands on no
// outputs, so the engine's painter *Solid can be paired with it.
const char* vertexShader = "#version 450\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0, 1); }\n";

// A one-glyph BMFont text file whose page is `page`.
std::string bitmapFont(const std::string& page) {
  // The page is looked up beside the font file: small/pixel.fnt with the page pixel_0.png leads to
  // small/pixel_0.png.
  return "info face=\"Pixel\" size=12\ncommon lineHeight=14 base=11 scaleW=8 scaleH=8 pages=1\n"
         "page id=0 file=\"" + page + "\"\n"
         "char id=65 x=0 y=0 width=7 height=8 xoffset=0 yoffset=0 xadvance=8 page=0\n";
}

// A Tiled map of one empty layer whose one property is the file `file`.
std::string mapNaming(const std::string& file) {
  // `file` is inserted without escaping. A value such as ../sounds/boom.opus is expected to lead
  // to the Audio boom.opus: the folder is no part of the name.
  return R"({"orientation": "orthogonal", "width": 1, "height": 1, "tilewidth": 16, "tileheight": 16,
    "tilesets": [], "layers": [], "properties": [{"name": "sound", "type": "file", "value": ")" + file + R"("}]})";
}

// The sources every case may name.
void writeSources(const fs::path& game) {
  qvtest::writeFile(game / "main.lua", "Self.x = 1\n");
  qvtest::writeFile(game / "plain.vert", vertexShader);
  const fs::path module = game / "plain.spv";
  const std::string compile = "glslc --target-env=vulkan1.2 -fshader-stage=vert -o '" + module.string() + "' '" +
                              (game / "plain.vert").string() + "'";
  // An ASSERT leaves only this function, which must return void for it. The calling test carries
  // on, with the failure recorded and the later sources missing.
  ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  const std::string whole = qvtest::readFile(module);
  // Half of a module that does compile still starts with a proper SPIR-V header, so looking at the
  // magic number alone would not catch it.
  qvtest::writeFile(game / "cut.spv", whole.substr(0, whole.size() / 2));
  qvtest::writeFile(game / "notes.ttf", "These are notes, not a font.\n");
  // One pixel wider than the limit of 16384 and a single row high, which breaks the rule with only
  // 16385 * 4 = 65540 bytes of pixels.
  qvtest::writePng(game / "wide.png", 16385, 1, std::vector<uint8_t>(16385 * 4, 9));
  qvtest::writeFile(game / "silent.opus", qvtest::encodeOpus("", 1));
  qvtest::writeFile(game / "lost.fnt", bitmapFont("gone_0.png"));
  qvtest::writeFile(game / "pixel.fnt", bitmapFont("hero.png"));
  qvtest::writePng(game / "hero.png", 1, 1, {1, 2, 3, 4});
  qvtest::writeFile(game / "uses_image.lua", "-- the hero\n--uses Image hero.png\nSelf.x = 1\n");
  qvtest::writeFile(game / "uses_font.lua", "--uses Font Pixel\n");
  qvtest::writeFile(game / "uses_material.lua", "--uses Material *ClearTexture2D\n--uses Material glow\n");
  qvtest::writeFile(game / "boom.tmj", mapNaming("../sounds/boom.opus"));
  qvtest::writeFile(game / "broken.lua", "local a = 1\nSelf.x = = 1\n");
  // The length is given because the last of the six bytes is a NUL: made from the literal alone,
  // the string would end after five. ESC and Lua are how a precompiled chunk begins.
  qvtest::writeFile(game / "compiled.lua", std::string("\x1bLua\x54\x00", 6));
  // Two sizes of one font as BMFont exports them to two folders: each names its page
  // pixel_0.png.
  for (const char* size : {"small", "big"}) {
    qvtest::writeFile(game / size / "pixel.fnt", bitmapFont("pixel_0.png"));
    // The first byte of the pixel is the first letter of the folder, 115 for small and 98 for big,
    // so the two pages share a file name but not their content. Equal pages would not test the
    // clash.
    qvtest::writePng(game / size / "pixel_0.png", 1, 1, {uint8_t(size[0]), 2, 3, 4});
  }
  // The line of each fault is part of the expected message, so a line added above it changes the
  // table of cases too. voice_do.lore and early_voice.lore also name an Audio that their games do
  // not pack; the misplaced statement is what must be reported.
  const std::pair<const char*, const char*> lores[] = {
      {"greet_de.lore", "label start\nsay Hello.\n  de: Hallo.\n"},
      {"faces.lore", "group faces Image\n  item hero hero.png\nlabel start\nsay Hi.\n"},
      {"voiced.lore", "label start\nvoice hello\nsay Hi.\n"},
      {"voice_do.lore", "label start\nvoice music\ndo n = 1\nsay Hi.\n"},
      {"early_speaker.lore", "speaker Hero\nlabel start\nsay Hi.\n"},
      {"early_voice.lore", "voice music\nlabel start\nsay Hi.\n"},
      {"next_group.lore", "group Next Image\nlabel start\nsay Hi.\n"},
      {"text_group.lore", "group text Image\nlabel start\nsay Hi.\n"},
  };
  for (const auto& [name, source] : lores) qvtest::writeFile(game / name, source);
}

// The game and the output lie side by side under one temporary folder. out() only gives a path: a
// refused case starts without that folder, so what lies in it afterwards came from the pack.
struct PackedCase {
  qvtest::TempFolder folder;
  qvtest::PackResult result;
  fs::path source() const { return folder.path() / "game"; }
  fs::path out() const { return folder.path() / "out"; }
};

void pack(PackedCase& c, const std::string& kinds, const std::string& top) {
  writeSources(c.source());
  qvtest::writeFile(c.source() / "game.json", description(kinds, top));
  c.result = qvtest::runPack({"game", c.source().string(), c.out().string()});
}

std::string script(const std::string& source) {
  // The entry is called main whatever its file, so the default start script resolves and adds no
  // refusal of its own. Another kind can be joined on after a comma.
  return R"("Script": {"resources": [{"name": "main", "source": ")" + source + R"("}]})";
}

// The start script and one Lore.
std::string lore(const std::string& source) {
  return script("main.lua") + R"(, "Lore": {"resources": [{"name": "l", "source": ")" + source + R"("}]})";
}

// Two bitmap fonts, from the two folders.
std::string twoFonts(const std::string& more) {
  // `more` lands in both entries right after the source, so it has to start with a comma, as in
  // the case that adds "pages".
  return R"("Font": {"resources": [{"name": "Small", "type": "bitmap", "source": "small/pixel.fnt")" + more +
         R"(}, {"name": "Big", "type": "bitmap", "source": "big/pixel.fnt")" + more + "}]}";
}

// A row should hold one fault only, or have the one it expects reported first: the message is
// looked for right after the path of game.json, so another refusal in that place fails the row.
TEST(QvpackRefusals, EachBrokenInputIsRefusedWithItsFileAndFieldAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::string kinds;
    std::string message;  // after "qvpack: <game.json>: "
    std::string also = "";  // more of the reason, when the message names a path first
    std::string top = startMain;
  };
  // Messages are matched as fragments, so several stop before the end of their sentence. The row
  // with --uses Font Pixel does pack a font named Pixel, but a bitmap font is keyed
  // Pixel{"type":"bitmap"}, so the bare name finds nothing. In the last row both fonts call their
  // page pixel.png; the second one, resources[1], is blamed, as the first already holds the name
  // for another picture.
  const Case cases[] = {
      {"a truncated shader",
       R"("Shaper": {"resources": [{"name": "s", "source": "cut.spv", "inputs": [0]}]})",
       "kinds.Shaper.resources[0].source: cut.spv is not valid SPIR-V"},
      {"a non-font", R"("Font": {"resources": [{"name": "X", "source": "notes.ttf"}]})",
       "kinds.Font.resources[0].source: notes.ttf is not a font FreeType can open"},
      {"an oversize image", R"("Image": {"resources": [{"name": "w.png", "source": "wide.png"}]})",
       "kinds.Image.resources[0].source: the PNG ", "wide.png is 16385 x 1, larger than the engine loads (16384 on a side)"},
      {"a sound of 0 samples", R"("Audio": {"resources": [{"name": "s", "source": "silent.opus"}]})",
       "kinds.Audio.resources[0].source: silent.opus holds no samples"},
      {"a bitmap font whose pages are missing",
       R"("Font": {"resources": [{"name": "X", "type": "bitmap", "source": "lost.fnt"}]})",
       "kinds.Font.resources[0].source: cannot read the PNG ", "gone_0.png"},
      {"a material naming a stage the game does not bake under its Material folder",
       R"("Material": {"folder": "mat", "resources": [{"name": "m", "definition": {"shaper": "glow", "painter": "glow"}}]})",
       "kinds.Material.resources[0].definition.shaper: 'glow' is not a shaper of this game"},
      {"a --uses name that does not exist", script("uses_image.lua"),
       "kinds.Script.resources[0].source: uses_image.lua line 2: --uses Image hero.png: no Image of that name is "
       "packed by the game, listed as \"external\""},
      {"a --uses name of a kind whose entry is keyed otherwise",
       script("uses_font.lua") + R"(, "Font": {"resources": [{"name": "Pixel", "type": "bitmap", "source": "pixel.fnt"}]})",
       "kinds.Script.resources[0].source: uses_font.lua line 1: --uses Font Pixel: no Font of that name"},
      {"a --uses material that is neither the game's nor built in", script("uses_material.lua"),
       "kinds.Script.resources[0].source: uses_material.lua line 2: --uses Material glow: no Material of that name"},
      {"a dependency listed in the description",
       R"("Script": {"resources": [{"name": "main", "source": "main.lua", "dependencies": {"Audio": ["jump"]}}]})",
       "kinds.Script.resources[0].dependencies.Audio[0]: Audio 'jump': no Audio of that name"},
      {"a map file property naming nothing", R"("Map": {"resources": [{"name": "boom", "source": "boom.tmj"}]})",
       "kinds.Map.resources[0].source: boom.tmj: properties[0].value: the file property names Audio 'boom.opus': "
       "no Audio of that name"},
      {"an external entry that packs something",
       R"("Audio": {"resources": [{"name": "boom.opus", "external": true, "source": "silent.opus"}]})",
       "kinds.Audio.resources[0].source: an external resource is packed as nothing: give its name only"},
      {"an external material", R"("Material": {"resources": [{"name": "glow", "external": true}]})",
       "kinds.Material.resources[0].external: a material is defined by the game's own setup"},
      {"an external flag that is not one", R"("Audio": {"resources": [{"name": "boom.opus", "external": 1}]})",
       "kinds.Audio.resources[0].external: expected true or false"},
      {"a script that does not compile", script("broken.lua"),
       "kinds.Script.resources[0].source: broken.lua line 2: Lua: [main]:2: unexpected symbol near '='"},
      {"a precompiled script", script("compiled.lua"),
       "kinds.Script.resources[0].source: compiled.lua is precompiled Lua: the engine runs Lua source only (pack the .lua file)"},
      {"a start script that names no script", script("main.lua"),
       "startScript: 'mian' names no Script of the game (its Scripts: main; give one of them", "",
       R"("startScript": "mian")"},
      {"a start script in a game of no scripts", R"("Image": {"resources": []})",
       "startScript: 'main' names no Script of the game (it has none: add the start script to kinds.Script.resources)"},
      {"a line in a language the game does not list", lore("greet_de.lore"),
       "kinds.Lore.resources[0].source: greet_de.lore line 3: 'de' is not one of the game's languages (Base, De): add "
       "it to \"languages\"", "", R"("startScript": "main", "languages": ["Base", "De"])"},
      {"a Lore item the game does not pack", lore("faces.lore"),
       "kinds.Lore.resources[0].source: faces.lore line 2: item hero hero.png: no Image of that name is packed by the "
       "game"},
      {"a Lore voice the game does not pack", lore("voiced.lore"),
       "kinds.Lore.resources[0].source: voiced.lore line 2: voice hello: no Audio of that name is packed by the game"},
      {"a statement between a voice and its line", lore("voice_do.lore"),
       "kinds.Lore.resources[0].source: voice_do.lore line 3: a do between the voice of line 2 and its say",
       "put the voice after the do, right before its say"},
      {"a speaker before the first label", lore("early_speaker.lore"),
       "kinds.Lore.resources[0].source: early_speaker.lore line 1: a speaker before the first label"},
      {"a voice before the first label", lore("early_voice.lore"),
       "kinds.Lore.resources[0].source: early_voice.lore line 1: a voice before the first label"},
      {"a group named like the reader's method", lore("next_group.lore"),
       "kinds.Lore.resources[0].source: next_group.lore line 1: a group named 'Next', one of the reader's own names"},
      {"a group named like a line field", lore("text_group.lore"),
       "kinds.Lore.resources[0].source: text_group.lore line 1: a group named 'text', one of the reader's own names"},
      {"two fonts that give their different pages one name", twoFonts(R"(, "pages": ["pixel.png"])"),
       "kinds.Font.resources[1].pages[0]: the page Image pixel.png is also a page of small/pixel.fnt, made of ",
       "small/pixel_0.png, while big/pixel.fnt's is "},
  };
  for (const Case& c : cases) {
    PackedCase packed;
    pack(packed, c.kinds, c.top);
    EXPECT_EQ(packed.result.exitCode, 1) << c.what << "\n" << packed.result.output;
    // The temporary folder differs from case to case, so the prefix cannot stand in the table.
    const std::string prefix = "qvpack: " + (packed.source() / "game.json").string() + ": ";
    EXPECT_NE(packed.result.output.find(prefix + c.message), std::string::npos)
        << c.what << "\nexpected: " << prefix + c.message << "\ngot: " << packed.result.output;
    // Looked for apart from the message because a path that the table cannot know stands between
    // the two, as before wide.png or gone_0.png.
    EXPECT_NE(packed.result.output.find(c.also), std::string::npos) << c.what << "\n" << packed.result.output;
    // An absent output folder and an empty one both count as nothing written. The order of the
    // test matters: is_empty throws for a path that does not exist.
    EXPECT_FALSE(fs::exists(packed.out()) && !fs::is_empty(packed.out())) << c.what;
  }
}

// The names that do resolve: the game's own files under their kind's folder and key, a
// short name, the built-in materials and the game's own, an external entry, and the
// engine's archives beside the output (a built-in stage); the start script by a short
// name; a Lore's items, files and voices (streamed, found without the setting).
TEST(QvpackRefusals, NamesTheRunningGameWouldFindPass) {
  PackedCase packed;
  writeSources(packed.source());
  // The names take different ways: theme goes through the Audio names to music{"stream":true},
  // boom.opus is only listed as external, and *Texture2D is in the engine's archives. Pixel
  // carries its type here, which is what makes it resolve.
  qvtest::writeFile(packed.source() / "finds.lua",
                    "--uses Image hero.png\n--uses Font Pixel{\"type\":\"bitmap\"}\n--uses Material *ClearTexture2D\n"
                    "--uses Material glow\n--uses Audio theme\n--uses Audio boom.opus\n--uses Shaper *Texture2D\n"
                    "--uses Script main\n--uses Map boom\n");
  qvtest::writeFile(packed.source() / "tone.opus", qvtest::encodeOpus(qvtest::tonePcm(0.1, 1), 1));
  qvtest::writeFile(packed.source() / "finds.lore",
                    "group faces Image\n  item hero hero.png\n  file map hero.png\ngroup fonts Font\n"
                    "  item pixel Pixel{\"type\":\"bitmap\"}\nlabel start\nvoice music\nsay Hi.\nvoice boom.opus\n"
                    "say Boom.\n");
  // begin leads through the Script names to main, so a start script may be a short name. boom.tmj,
  // refused in the table above, resolves here because boom.opus is now listed under Audio.
  qvtest::writeFile(packed.source() / "game.json", description(R"(
    "Script": {"folder": "scripts", "names": {"begin": "main"}, "resources": [{"name": "main", "source": "finds.lua"}]},
    "Image": {"folder": "images", "resources": [{"name": "hero.png", "source": "hero.png"}]},
    "Font": {"folder": "fonts", "resources": [{"name": "Pixel", "type": "bitmap", "source": "pixel.fnt"}]},
    "Audio": {"folder": "sounds", "names": {"theme": "music{\"stream\":true}"},
              "resources": [{"name": "music", "source": "tone.opus"}, {"name": "boom.opus", "external": true}]},
    "Shaper": {"resources": [{"name": "plain", "source": "plain.vert", "inputs": [0]}]},
    "Painter": {"resources": []},
    "Material": {"folder": "mat", "resources": [{"name": "glow", "definition": {"shaper": "plain", "painter": "*Solid"}}]},
    "Map": {"resources": [{"name": "boom", "source": "boom.tmj"}]},
    "Lore": {"resources": [{"name": "finds", "source": "finds.lore"}]})", R"("startScript": "begin")"));
  // The engine's archives have to be in the output folder before the pack starts, since that is
  // where names such as *Texture2D are looked up.
  fs::create_directories(packed.out());
  for (const char* archive : {"c1.qva", "c2.qva"}) fs::copy_file(fs::path(QV_GAMES_DIR) / archive, packed.out() / archive);
  packed.result = qvtest::runPack({"game", packed.source().string(), packed.out().string()});
  EXPECT_EQ(packed.result.exitCode, 0) << packed.result.output;
  EXPECT_TRUE(fs::exists(packed.out() / "arch.qva"));

  // Without the engine's archives beside it, the built-in stage is not there to find.
  PackedCase alone;
  // The counterpart of the run above: the same --uses line, but no archives copied. The message
  // must then say which folder was searched for them.
  writeSources(alone.source());
  qvtest::writeFile(alone.source() / "stage.lua", "--uses Shaper *Texture2D\n");
  qvtest::writeFile(alone.source() / "game.json", description(script("stage.lua")));
  alone.result = qvtest::runPack({"game", alone.source().string(), alone.out().string()});
  EXPECT_EQ(alone.result.exitCode, 1);
  EXPECT_NE(alone.result.output.find("--uses Shaper *Texture2D: no Shaper of that name is packed by the game, listed as "
                                     "\"external\", and there is no engine archive (c1.qva, c2.qva) in " +
                                     alone.out().string()),
            std::string::npos)
      << alone.result.output;
}

// The build packs the bundled games; the tutorial's and the benchmarks' games are packed
// by their own runs. Each packs beside the engine's archives, as the engine runs it.
TEST(QvpackRefusals, EveryGameOfTheRepositoryPacks) {
  std::vector<fs::path> games = {qvtest::sourceRoot() / "games/QVLogo", qvtest::sourceRoot() / "games/demo",
                                 qvtest::sourceRoot() / "docs/first-game"};
  // The benchmarks are searched for and not listed, so a new one is covered once its folder holds
  // a game.json.
  for (const auto& entry : fs::directory_iterator(qvtest::sourceRoot() / "bench"))
    if (fs::exists(entry.path() / "game.json")) games.push_back(entry.path());
  // Three games are named above, so at least five must come from bench. Without this floor the
  // test could pass after finding hardly anything to pack.
  ASSERT_GE(games.size(), 8u);
  for (const fs::path& game : games) {
    qvtest::TempFolder folder;
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    // QVLogo alone packs into an empty folder, so it must not need a name that only the engine's
    // archives provide.
    if (game.filename() != "QVLogo")
      for (const char* archive : {"c1.qva", "c2.qva"}) fs::copy_file(fs::path(QV_GAMES_DIR) / archive, out / archive);
    const qvtest::PackResult result = qvtest::runPack({"game", game.string(), out.string()});
    EXPECT_EQ(result.exitCode, 0) << game << "\n" << result.output;
  }
}

}  // namespace
