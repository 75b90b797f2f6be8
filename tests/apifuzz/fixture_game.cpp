/*
 * Builds the small packed game that a fuzzing or replay script runs in. fixtureRun checks the
 * variant, lets fixtureGame describe the script, sources and resources, and has packedGameRun pack
 * them. For the cut-shaper variant cutShaperArchive then reads one shader back out of the finished
 * arch.qva, shortens its module and packs it as a second archive, so the first must exist by then.
 * The failures checked here are thrown as std::runtime_error.
 */
#include "fixture_game.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "graphics/shader_file.h"
#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/game_sources.h"
#include "support/pack_run.h"
#include "support/packed_game.h"

namespace fs = std::filesystem;

namespace qvfuzz {
namespace {

constexpr const char* kCutShaperVariant = "cut-shaper";

// Empty contents count as a failed read, so a source that exists but is empty throws as well.
std::string sourceFile(const std::string& relative) {
  const std::string contents = qvtest::readFile(qvtest::sourceRoot() / relative);
  if (contents.empty()) throw std::runtime_error("cannot read " + relative);
  return contents;
}

qvtest::PackedGame fixtureGame(const std::string& script, bool cutShaper) {
  qvtest::PackedGame game;
  game.codename = "ApiFuzz";
  game.scripts = {{"main", script}};
  game.languages = R"(["Base"])";
  game.sources = {
      {"gem.png", sourceFile("games/demo/images/gem.png")},
      {"tiles.png", sourceFile("games/demo/maps/tiles.png")},
      {"ground.tmj", sourceFile("games/demo/maps/ground.tmj")},
      {"blip.opus", sourceFile("games/demo/sounds/blip.opus")},
      {"intro.lore", "label start\nspeaker Hero\nsay Hello, {name}!\nstop\n"},
  };
  // A fragment of JSON members without enclosing braces, so further kinds can be appended to it as
  // text.
  game.otherKinds =
      R"("Image": {"names": {"gem.png": "gem.png", "tiles.png": "tiles.png"},
                   "resources": [{"name": "gem.png", "source": "gem.png"}, {"name": "tiles.png", "source": "tiles.png"}]},
      "Font": {"names": {"Sans": "Sans"},
               "resources": [{"name": "Sans", "source": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}]},
      "Audio": {"names": {"blip": "blip"}, "resources": [{"name": "blip", "source": "blip.opus"}]},
      "Map": {"names": {"ground": "ground"}, "resources": [{"name": "ground", "source": "ground.tmj"}]},
      "Lore": {"names": {"intro": "intro"}, "resources": [{"name": "intro", "source": "intro.lore"}]})";
  if (cutShaper) {
    game.sources.push_back({"cut.vert", sourceFile("games/QVLogo/shaders/solid2d.vert")});
    game.sources.push_back({"cut.frag", sourceFile("games/QVLogo/shaders/solid.frag")});
    // The leading comma continues the members above. The material refers to the shaper and the
    // painter by the name "cut", so the three names have to change together.
    game.otherKinds += R"(,
      "Shaper": {"resources": [{"name": "cut", "source": "cut.vert", "inputs": [0]}]},
      "Painter": {"resources": [{"name": "cut", "source": "cut.frag", "shapers": ["cut"]}]},
      "Material": {"resources": [{"name": "cut", "definition": {"shaper": "cut", "painter": "cut"}}]})";
  }
  return game;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The shaper "cut" as the packed archive holds it, with its module cut in half, in an
// archive of its own: archExt.qva is asked before arch.qva, so its file wins.
fs::path cutShaperArchive(const qvtest::TempFolder& folder, const fs::path& archive) {
  const qvtest::PackResult key = qvtest::runPack({"key", "Shaper", "cut"});
  if (key.exitCode != 0) throw std::runtime_error("qvpack key: " + key.output);
  // The key both opens the packed shader and names the file written below, so a trailing line
  // break must not stay in it.
  const std::string fileKey = trimmed(key.output);

  // Mounted sources are shared state: clearing them first makes the lookup see this archive alone.
  // The second unmount comes before the result is checked, so a failed open leaves nothing mounted
  // either.
  qv::unmountGameSources();
  if (!qv::mountGameSource(archive.string())) throw std::runtime_error("cannot mount " + archive.string());
  qv::DecodedBlock block;
  const int code = qv::openShaderFile(fileKey, block);
  qv::unmountGameSources();
  qv::ShaderBody body;
  if (code != qv::kShaderFileOpen || !qv::readShaderBody(block.data.get(), block.size, true, body))
    throw std::runtime_error("the packed shaper cannot be read");
  const std::string module(reinterpret_cast<const char*>(body.code), body.codeSize);

  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  if (!qv::writeShaderFile(out, qv::writeShaderBody(body, true, cutSpirvInHalf(module))))
    throw std::runtime_error("cannot write the cut shaper");
  const fs::path files = folder.path() / "cut-shaper";
  qvtest::writeFile(files / fileKey, writer->text());
  const fs::path cut = folder.path() / "archExt.qva";
  const qvtest::PackResult packed = qvtest::runPack({"archive", cut.string(), files.string()});
  if (packed.exitCode != 0) throw std::runtime_error("qvpack archive: " + packed.output);
  return cut;
}

}  // namespace

// Pairs of kind and name, built once and the same for both variants: the "cut" resources are not
// listed. Names without an asterisk must match those fixtureGame declares.
const std::vector<std::pair<std::string, std::string>>& fixtureResources() {
  static const std::vector<std::pair<std::string, std::string>> resources = {
      {"Image", "gem.png"},          {"Image", "tiles.png"},  {"Font", "Sans"},
      {"Audio", "blip"},             {"Map", "ground"},       {"Lore", "intro"},
      {"Script", "main"},            {"Material", "*ClearDyedSolid2D"},
      {"Material", "*ClearTexture2D"}, {"Material", "*DyedPoints2D"},
  };
  return resources;
}

// Walks the instructions from word 5, past the SPIR-V header, to the first boundary at or beyond
// half the words. With 16 words and instructions of 2 and 3 words first, it goes 5, 7, 10 and
// returns 40 bytes.
std::string cutSpirvInHalf(const std::string& code) {
  const size_t words = code.size() / 4;
  size_t at = 5;
  while (at < words && at < words / 2) {
    uint32_t word = 0;
    // Copied rather than cast, because a string's bytes need not be aligned for a 32-bit read.
    std::memcpy(&word, code.data() + at * 4, 4);
    const size_t count = word >> 16;
    // The high 16 bits hold the instruction's length in words; a length of zero would keep the
    // loop in place for ever.
    if (count == 0) break;
    at += count;
  }
  // The limit matters when a length points past the end or the code is shorter than a header: 3
  // words give 12 bytes, not 20.
  return code.substr(0, std::min(at, words) * 4);
}

qvtest::EngineRun fixtureRun(const qvtest::TempFolder& folder, const std::string& script, const std::string& variant) {
  const bool cutShaper = variant == kCutShaperVariant;
  if (!cutShaper && variant != "plain") throw std::runtime_error("unknown fixture '" + variant + "'");
  const qvtest::PackedGame game = fixtureGame(script, cutShaper);
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  // Checked before the cut, which has to mount this archive.
  if (!fs::exists(run.copies["arch.qva"])) throw std::runtime_error("the fixture game cannot be packed");
  if (cutShaper) run.copies["archExt.qva"] = cutShaperArchive(folder, run.copies["arch.qva"]);
  return run;
}

}  // namespace qvfuzz
