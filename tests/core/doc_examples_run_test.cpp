// The Lua examples of the documentation (the reference pages in docs/lua/, the other pages
// of docs/ and README.md), taken from the pages as they are written: each one becomes the
// start script of the examples' game (docs/lua/example-game), which qvpack packs and the
// engine runs once, and each run is checked for what its page says the example shows. A check reads the example's own prints, a probe appended to the
// example (Lua that looks at the example's state and prints "probe ..." lines), the window
// picture or the mixed sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "data/data_file.h"
#include "support/engine_run.h"
#include "support/pack_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;

const fs::path kPages = qvtest::sourceRoot() / "docs" / "lua";
const fs::path kGame = kPages / "example-game";

// The ```lua blocks of a page, in order.
std::vector<std::string> luaBlocks(const fs::path& page) {
  std::vector<std::string> blocks;
  std::ifstream in(page);
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "```lua") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  return blocks;
}

// Every example of the documentation but the tutorial's (FirstGameRun runs that): the Lua
// reference's pages, named "page" for a page's first and "page#n" for its n-th, and the
// other pages of docs/ and README.md, named by their path from docs/lua ("../qvpack.md").
std::map<std::string, std::string> referenceExamples() {
  std::vector<fs::path> pages{qvtest::sourceRoot() / "README.md"};
  for (const fs::path& folder : {kPages, kPages.parent_path()})
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".md" && entry.path().filename() != "first-game.md") pages.push_back(entry.path());
    }
  std::map<std::string, std::string> examples;
  for (const fs::path& path : pages) {
    const std::vector<std::string> blocks = luaBlocks(path);
    const std::string page = path.lexically_relative(kPages).generic_string();
    for (size_t i = 0; i < blocks.size(); ++i) examples[i == 0 ? page : page + "#" + std::to_string(i + 1)] = blocks[i];
  }
  return examples;
}

// A pixel of the window picture as 0-255 channels.
struct Rgb {
  int r, g, b;
};
Rgb at(const qvtest::WindowPicture& picture, int x, int y) {
  const unsigned c = picture.fromBottom(x, y);
  return {int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF)};
}
// How many pixels of the box [x0, x1) x [y0, y1) (from the bottom left) pass `test`.
size_t countIn(const qvtest::WindowPicture& picture, int x0, int y0, int x1, int y1,
               const std::function<bool(Rgb)>& test) {
  size_t count = 0;
  for (int y = y0; y < y1 && y < picture.height; ++y)
    for (int x = x0; x < x1 && x < picture.width; ++x) count += test(at(picture, x, y)) ? 1 : 0;
  return count;
}
bool dark(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }
bool white(Rgb c) { return c.r > 230 && c.g > 230 && c.b > 230; }
// The hero picture's gold and orange.
bool gold(Rgb c) { return c.r > 180 && c.b < 100; }

// The engine's mix of a sound case: OpenAL's loopback output, rendered on the game clock
// (each step mixes its own step's time), as float32 stereo frames. The wave backend would
// mix on the wall clock, so a busy machine that runs steps late would move what the script
// plays against what is heard.
constexpr double kMixRate = 48000;

// The left and right channels' energy of the mix.
struct Sides {
  double left = 0, right = 0;
};
Sides stereoEnergy(const std::string& mixed) {
  Sides sides;
  for (size_t i = 0; i + 8 <= mixed.size(); i += 8) {
    float l, r;
    std::memcpy(&l, mixed.data() + i, 4);
    std::memcpy(&r, mixed.data() + i + 4, 4);
    if (std::isfinite(l)) sides.left += double(l) * l;
    if (std::isfinite(r)) sides.right += double(r) * r;
  }
  return sides;
}

// The mix as the energy (left squared plus right squared) of each frame, and its frame rate.
struct Frames {
  std::vector<double> energy;
  double rate = 0;
  // The mean energy of the frames in [from, from + seconds), from a frame index.
  double mean(size_t from, double seconds) const {
    const size_t to = std::min(energy.size(), from + size_t(seconds * rate));
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += energy[i];
    return to > from ? sum / double(to - from) : 0;
  }
  // The first frame from `from` on whose energy exceeds `level` (the end when none does).
  size_t firstAbove(size_t from, double level) const {
    while (from < energy.size() && !(energy[from] > level)) ++from;
    return from;
  }
};
Frames stereoFrames(const std::string& mixed) {
  Frames frames;
  frames.rate = kMixRate;
  for (size_t i = 0; i + 8 <= mixed.size(); i += 8) {
    float l, r;
    std::memcpy(&l, mixed.data() + i, 4);
    std::memcpy(&r, mixed.data() + i + 4, 4);
    frames.energy.push_back(std::isfinite(l) && std::isfinite(r) ? double(l) * l + double(r) * r : 0.0);
  }
  return frames;
}

// The numbers printed on the first line that starts with `prefix`, read by `format`.
bool scanLine(const qvtest::EngineResult& result, const std::string& prefix, const char* format, double* a,
              double* b = nullptr, double* c = nullptr) {
  for (const std::string& line : result.lines)
    if (line.rfind(prefix, 0) == 0) {
      const int wanted = 1 + (b != nullptr) + (c != nullptr);
      return std::sscanf(line.c_str(), format, a, b, c) == wanted;
    }
  return false;
}

struct Outcome {
  qvtest::EngineResult result;
  qvtest::WindowPicture picture;  // taken when the cue was printed, for picture cases
  std::string mix;                // the mixed sound, for sound cases
};

// What a player does once the output shows `cue`: xdotool `actions` in the window (none:
// only the cue).
struct Play {
  std::string cue, actions;
};

struct Case {
  Case(std::string example_, std::string probe_, std::vector<Play> plays_, bool picture_, bool sound_,
       std::function<void(const Outcome&)> check_, std::string variant_ = {},
       std::function<void(const fs::path&)> prepareDataHome_ = {})
      : example(std::move(example_)), probe(std::move(probe_)), plays(std::move(plays_)), picture(picture_),
        sound(sound_), check(std::move(check_)), variant(std::move(variant_)),
        prepareDataHome(std::move(prepareDataHome_)) {}

  std::string example;  // "physics.md"
  // Lua appended to the example's text (after it, so it sees its locals and Self).
  std::string probe;
  // Played one after another, each once its cue is in the output. After the last, for
  // `picture`, the window is taken and the run ended (SIGINT); otherwise the example or its
  // probe ends the game. A key is held and let go on cues, never for a time: a busy machine
  // may run one step for all of a timed hold.
  std::vector<Play> plays;
  bool picture;
  bool sound;  // mix to a file on the game clock
  std::function<void(const Outcome&)> check;
  // A second case of one example names itself ("failing save").
  std::string variant;
  // The start of the one ERROR line a case that breaks something on purpose expects.
  std::string expectedError;
  // Lays out the player's data folder (XDG_DATA_HOME) before the run; none: a fresh one.
  std::function<void(const fs::path& dataHome)> prepareDataHome;
  // For `picture`: whether the window shows the frame the check looks at. The window is
  // read again until it does: the cue comes from the script once that frame is drawn, and
  // on a busy machine the window may still show an earlier one (the example's shapes
  // without the material that loaded last). None: a window of more than one colour.
  std::function<bool(const qvtest::WindowPicture&)> shown;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.example << (c.variant.empty() ? "" : " " + c.variant); }

// Ends the game once the example has run `steps` steps and nothing is loading any more (a
// load still running when the game ends is warned about at shutdown).
std::string endAfter(int steps) {
  return "local probeUpdate = Self.Update\nfunction Self:Update()\n  if probeUpdate then probeUpdate(self) end\n"
         "  self.probeSteps = (self.probeSteps or 0) + 1\n  if self.probeSteps >= " +
         std::to_string(steps) + " and areResourcesReady() and not self.probeEnded then\n"
         "    self.probeEnded = true\n    endGame()\n  end\nend\n";
}

// Prints "probe look" after drawing a frame once the example has drawn `frames` frames and
// nothing is loading any more, for the picture to be taken (the interrupt after it ends
// the run): that frame has everything the example draws.
std::string lookAfter(int frames) {
  return "local probeDraw = Self.Draw\nfunction Self:Draw()\n  if probeDraw then probeDraw(self) end\n"
         "  self.probeFrames = (self.probeFrames or 0) + 1\n  if self.probeFrames >= " +
         std::to_string(frames) + " and areResourcesReady() and not self.probeLooked then\n"
         "    self.probeLooked = true\n    print(\"probe look\")\n  end\nend\n";
}

// Appended to a picture case: a line every 60 frames drawn, so that a window that never
// shows what the check wants is given up after a count of frames, not of seconds.
constexpr const char* kCountDrawnFrames = R"(
local probeCountedDraw = Self.Draw
function Self:Draw()
  if probeCountedDraw then probeCountedDraw(self) end
  probeDrawn = (probeDrawn or 0) + 1
  if probeDrawn % 60 == 0 then print("probe drawn") end
end
)";
// Frames past the cue after which the window is taken as it is.
constexpr int kGiveUpAfterLines = 10;  // 600 frames

// Appended after the example and its probe: an endGame of either takes effect once nothing
// is loading any more. The engine loads resources of its own at the start (the game image's
// upscale material), which on a busy machine may still be loading when an example that ends
// by itself is done, and a hard dependency still awaited when the resource system stops is
// warned about at shutdown.
constexpr const char* kEndOnceLoaded = R"(
local probeEndGame = endGame
function endGame() probeEndWanted = true end
local probeEndingUpdate = Self.Update
function Self:Update()
  if probeEndingUpdate then probeEndingUpdate(self) end
  if probeEndWanted and areResourcesReady() and not probeEndDone then
    probeEndDone = true
    probeEndGame()
  end
end
)";

std::vector<Case> cases();

std::string caption(const std::string& example) { return "Example " + example; }

Outcome runExample(const Case& c, const std::string& source) {
  qvtest::TempFolder folder;
  const fs::path game = folder.path() / "game";
  fs::copy(kGame, game, fs::copy_options::recursive);
  // The probe's caption comes first, so an example that sets its own keeps it.
  qvtest::writeFile(game / "scripts" / "main.lua",
                    source + "\nsetCaption(\"" + caption(c.example) + "\")\n" + c.probe + kEndOnceLoaded +
                        (c.picture ? kCountDrawnFrames : ""));
  const fs::path out = folder.path() / "out";
  const qvtest::PackResult packed = qvtest::runPack({"game", game.string(), out.string()});
  EXPECT_EQ(packed.exitCode, 0) << packed.output;

  Outcome outcome;
  qvtest::EngineRun run = qvtest::gameArchiveRun(out / "arch.qva", qvtest::readFile(kGame / "Quorvantis.ini"));
  const fs::path mixed = folder.path() / "mixed.f32";
  if (c.prepareDataHome) {
    const fs::path dataHome = folder.path() / "data";
    fs::create_directories(dataHome);
    c.prepareDataHome(dataHome);
    run.env["XDG_DATA_HOME"] = dataHome.string();
  }
  if (c.sound) {
    run.env["QV_AUDIO_LOOPBACK"] = mixed.string();
  }
  size_t played = 0, lastCue = 0;
  const std::string title = c.example == "window.md" ? "Cave Run" : caption(c.example);
  run.whileRunning = [&](const std::string& output) {
    while (played < c.plays.size() && output.find(c.plays[played].cue) != std::string::npos) {
      const std::string& actions = c.plays[played].actions;
      if (!actions.empty() && !qvtest::xdotoolOn(qvtest::sharedDisplay(), title, actions)) return true;
      lastCue = output.find(c.plays[played].cue);
      ++played;
    }
    if (!c.picture || played < c.plays.size()) return false;
    // The window may still show a frame from before the cue (a busy machine runs the steps
    // ahead of the pictures): look again at the next call, until it shows the frame the
    // check wants or the example has drawn many frames since.
    outcome.picture = qvtest::windowPicture(qvtest::sharedDisplay(), title);
    const std::vector<unsigned>& pixels = outcome.picture.pixels;
    if (pixels.empty()) return false;
    const bool shown = c.shown ? c.shown(outcome.picture)
                               : std::any_of(pixels.begin(), pixels.end(), [&](unsigned p) { return p != pixels.front(); });
    if (shown) return true;
    int drawnSince = 0;
    for (size_t at = output.find("probe drawn\n", lastCue); at != std::string::npos;
         at = output.find("probe drawn\n", at + 1))
      ++drawnSince;
    return drawnSince >= kGiveUpAfterLines;
  };
  outcome.result = qvtest::runEngine(run);
  if (c.plays.size() > 1) qvtest::xdotoolRun(qvtest::sharedDisplay(), "keyup space keyup Right keyup Left");
  EXPECT_EQ(played, c.plays.size()) << "a cue never came, or xdotool found no window of the example's title";
  if (c.sound) outcome.mix = qvtest::readFile(mixed);
  return outcome;
}

class DocExample : public testing::TestWithParam<Case> {};

TEST_P(DocExample, RunsAndShowsWhatItsPageSays) {
  const Case& c = GetParam();
  const std::map<std::string, std::string> examples = referenceExamples();
  const auto example = examples.find(c.example);
  ASSERT_NE(example, examples.end()) << c.example << " has no Lua example any more";
  for (const Play& play : c.plays) {
    if (!play.actions.empty() && !qvtest::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  }

  const Outcome outcome = runExample(c, example->second);
  const qvtest::EngineResult& result = outcome.result;
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // An example that raises, or that the engine warns about, is not what its page shows.
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  for (const std::string& line : result.lines) {
    if (c.expectedError.empty() || line.rfind(c.expectedError, 0) != 0) {
      EXPECT_EQ(line.find("ERROR"), std::string::npos) << result.output;
    }
  }
  // Nor one the engine says at the script's line, which carries no tag ("[main]:5: ...").
  const std::regex atScriptLine(R"(^\[[^\]]+\]:[0-9]+: )");
  for (const std::string& line : result.lines) EXPECT_FALSE(std::regex_search(line, atScriptLine)) << result.output;
  if (c.picture) {
    ASSERT_FALSE(outcome.picture.pixels.empty()) << "no picture of the window\n" << result.output;
  }
  c.check(outcome);
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  const std::string full = info.param.example + (info.param.variant.empty() ? "" : " " + info.param.variant);
  for (char ch : full) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(ReferencePages, DocExample, testing::ValuesIn(cases()), caseName);

// A new example needs a check of its own, and a check whose example is gone fails above.
TEST(DocExamples, EveryExampleOfTheReferenceHasACheck) {
  std::set<std::string> checked;
  for (const Case& c : cases()) checked.insert(c.example);
  for (const auto& [name, text] : referenceExamples()) EXPECT_TRUE(checked.contains(name)) << name << ":\n" << text;
  // The tutorial's one script is its game's scripts/main.lua, which FirstGameRun packs and runs.
  const std::string script = qvtest::readFile(qvtest::sourceRoot() / "docs/first-game/scripts/main.lua");
  for (const std::string& block : luaBlocks(qvtest::sourceRoot() / "docs/first-game.md"))
    EXPECT_EQ(block, script) << "first-game.md shows Lua that its game does not run";
}

std::vector<Case> cases() {
  std::vector<Case> all;

  // The ball falls from y = 120 onto the floor, whose top is y = 20, and rests there with its
  // centre one radius (8) above it.
  all.push_back({"physics.md", R"(
local exampleUpdate = Self.Update
function Self:Update()
  exampleUpdate(self)
  local ball = self.ball
  self.highest = math.max(self.highest or -1e9, ball.y)
  self.lowest = math.min(self.lowest or 1e9, ball.y)
  if self.steps == 30 then print(string.format("probe falling y %.2f vy %.3f", ball.y, ball.vy)) end
  if self.resting and not self.reported then
    self.reported = true
    print(string.format("probe resting y %.3f vy %.4f highest %.1f lowest %.2f", ball.y, ball.vy, self.highest,
                        self.lowest))
    endGame()
  end
  if self.steps == 1200 then endGame() end
end
)",
                 {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   double y = 0, vy = 0, top = 0, low = 0;
                   ASSERT_TRUE(scanLine(r, "probe falling", "probe falling y %lf vy %lf", &y, &vy)) << r.output;
                   EXPECT_LT(y, 119.0) << "the ball does not fall";
                   EXPECT_LT(vy, -1.0) << r.output;
                   ASSERT_TRUE(scanLine(r, "probe resting", "probe resting y %lf vy %lf", &y, &vy)) << r.output;
                   EXPECT_NEAR(y, 28.0, 0.5) << "the ball does not rest on the floor";
                   EXPECT_LT(std::fabs(vy), 0.001);
                   ASSERT_TRUE(scanLine(r, "probe resting", "probe resting y %*f vy %*f highest %lf lowest %lf",
                                        &top, &low))
                       << r.output;
                   EXPECT_LE(top, 120.0) << "the ball was thrown up";
                   EXPECT_GT(low, 20.0) << "the ball went into the floor";
                   EXPECT_TRUE(r.contains("the ball rests at y = 27.9 after ")) << r.output;
                 }});
  // The fast-body rule's number: balls of radius 6 on a box 20 thick hold at 16 pixels a
  // step and fall through at 17, and setPhysicsSpeed(2) makes 8.5 a unit of time 17 a step.
  // The probe reads where each ball is once the example has printed.
  all.push_back({"physics.md#2", R"(
local exampleUpdate = Self.Update
function Self:Update()
  exampleUpdate(self)
  if self.steps == 40 then
    for _, ball in ipairs(self.balls) do print(string.format("probe ball y %.1f", ball.body.y)) end
    endGame()
  end
end
)",
                 {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   EXPECT_TRUE(r.hasLine("16.0 pixels a step: held")) << r.output;
                   EXPECT_TRUE(r.hasLine("17.0 pixels a step: fell through")) << r.output;
                   EXPECT_TRUE(r.hasLine("8.5 pixels a step: held")) << r.output;
                   const size_t first = r.output.find("17.0 pixels a step: fell through");
                   EXPECT_NE(r.output.find("17.0 pixels a step: fell through", first + 1), std::string::npos)
                       << "the ball at 8.5 under setPhysicsSpeed(2) held: " << r.output;
                   // The held balls rest on the top (20) a radius up; the others are under the box.
                   std::vector<double> ys;
                   for (size_t at = r.output.find("probe ball y "); at != std::string::npos;
                        at = r.output.find("probe ball y ", at + 1))
                     ys.push_back(std::atof(r.output.c_str() + at + 13));
                   ASSERT_EQ(ys.size(), 4u) << r.output;
                   EXPECT_NEAR(ys[0], 26, 0.5);
                   EXPECT_LT(ys[1], -6);
                   EXPECT_NEAR(ys[2], 26, 0.5);
                   EXPECT_LT(ys[3], -6);
                 }});
  // A mono tone 100 pixels to the right of a listener facing into the screen.
  all.push_back({"audio.md", "", {}, false, true, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("the tone has played on the right")) << o.result.output;
                   const Sides sides = stereoEnergy(o.mix);
                   EXPECT_GT(sides.right, 100.0) << "the tone was not heard";
                   EXPECT_LT(sides.left, sides.right / 100) << "the tone was heard on the left too";
                 }});

  // The one-second tone twice: the first play ends dry, as the list {} unbound the send its
  // first list made; the second, fed to the echo through a bare zone, goes on sounding after
  // the tone has ended. The probe then plays it a third time without a position, to a
  // listener moved to the middle of the game: about 45 dB down, as the page says.
  all.push_back({"audio.md#2", R"(
local probeEnd = endGame
local probeFar, probeZone, probeEnded
function endGame()
  probeZone.volume = 0  -- the echo's last repeats stop
  setListenerPosition({160, 90, 0})
  probeFar = playAudio(_GETRHCD("Audio", "blip"))
end
local probeUpdate = Self.Update
function Self:Update()
  probeZone = self.tunnel
  if not probeFar then return probeUpdate(self) end
  if probeFar.isExpired and not probeEnded then
    probeEnded = true
    probeEnd()
  end
end
)",
                 {}, false, true, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("the tone has echoed in the tunnel")) << o.result.output;
                   const Frames f = stereoFrames(o.mix);
                   ASSERT_FALSE(f.energy.empty()) << "no mix written";
                   const double peak = *std::max_element(f.energy.begin(), f.energy.end());
                   ASSERT_GT(peak, 1e-4) << "nothing was heard";
                   const size_t clip = size_t(f.rate);  // the tone's second
                   const size_t outside = f.firstAbove(0, peak * 1e-3);
                   const double dryLevel = f.mean(outside + size_t(0.2 * f.rate), 0.6);
                   const double dryTail = f.mean(outside + clip + size_t(0.06 * f.rate), 0.4);
                   EXPECT_LT(dryTail, dryLevel * 1e-4) << "the list {} left the echo fed: " << dryTail;
                   const size_t inside = f.firstAbove(outside + clip + size_t(0.3 * f.rate), peak * 1e-3);
                   ASSERT_LT(inside + clip, f.energy.size()) << "the second tone was not heard";
                   const double wetLevel = f.mean(inside + size_t(0.2 * f.rate), 0.6);
                   const double wetTail = f.mean(inside + clip + size_t(0.06 * f.rate), 0.4);
                   EXPECT_GT(wetTail, wetLevel * 1e-2) << "no echo after the tone in the tunnel: " << wetTail;
                   // The far tone is the last sound: the zone was silenced before it.
                   size_t last = f.energy.size();
                   while (last > 0 && !(f.energy[last - 1] > 0)) --last;
                   ASSERT_GT(last, inside + 2 * clip) << "the third tone was not heard";
                   const double farDecibels =
                       10 * std::log10(f.mean(last - size_t(0.8 * f.rate), 0.6) / dryLevel);
                   EXPECT_NEAR(farDecibels, -45.3, 4.0) << "a play without position, 184 pixels away";
                 }});

  // Two lines in the base language, then the same two in French, speakers included; the
  // page quotes the game's Lore file as it is.
  all.push_back({"lore.md", endAfter(5), {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const int first = r.lineIndex("Guard: Halt! Who goes there?");
                   EXPECT_GE(first, 0) << r.output;
                   EXPECT_EQ(r.lineIndex("Hero: A friend."), first + 1) << r.output;
                   EXPECT_EQ(r.lineIndex("Garde: Halte ! Qui va là ?"), first + 2) << r.output;
                   EXPECT_EQ(r.lineIndex("Héros: Un ami."), first + 3) << r.output;
                   std::string quoted;
                   std::ifstream lore(kGame / "lore" / "intro.lore");
                   for (std::string line; std::getline(lore, line);) quoted += "    " + line + "\n";
                   EXPECT_NE(qvtest::readFile(kPages / "lore.md").find(quoted), std::string::npos)
                       << "lore.md does not quote lore/intro.lore";
                 }});
  // A choice: the question's say ends Next, the answer stored in the reader is read by the
  // Lore's if, which takes its branch at the next Next.
  all.push_back({"lore.md#2", endAfter(5), {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const std::string question = "Guard: The toll is one coin. Will you pay? (Pay / Refuse)";
                   const int first = r.lineIndex(question);
                   ASSERT_GE(first, 0) << r.output;
                   EXPECT_EQ(r.lineIndex("Guard: Thank you. Pass."), first + 1) << r.output;
                   EXPECT_EQ(r.lines.at(first + 2), question) << r.output;
                   EXPECT_EQ(r.lineIndex("Guard: Then turn back."), first + 3) << r.output;
                   EXPECT_FALSE(r.contains("WARNING")) << r.output;
                   std::string quoted;
                   std::ifstream lore(kGame / "lore" / "toll.lore");
                   for (std::string line; std::getline(lore, line);) quoted += "    " + line + "\n";
                   EXPECT_NE(qvtest::readFile(kPages / "lore.md").find(quoted), std::string::npos)
                       << "lore.md does not quote lore/toll.lore";
                 }});

  // The tile layer's chunk: grass over earth along the bottom 32 pixels, nothing above; the
  // ball (tile 2) dropped at the start object lies on the grass, on the walls layer's shapes.
  all.push_back({"maps.md", R"(
local probeUpdate = Self.Update
function Self:Update()
  if probeUpdate then probeUpdate(self) end
  self.probeSteps = (self.probeSteps or 0) + 1
  if self.probeSteps > 60 and math.abs(self.ball.vy) < 0.001 and areResourcesReady() and not self.told then
    self.told = true
    print(string.format("probe ball %.1f %.1f", self.ball.x, self.ball.y))
    print("probe look")
  end
end
)",
                 {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   EXPECT_TRUE(r.hasLine("Cave: 20 x 4 tiles in 2 layers")) << r.output;
                   double x = 0, y = 0;
                   ASSERT_TRUE(scanLine(r, "probe ball", "probe ball %lf %lf", &x, &y)) << r.output;
                   EXPECT_NEAR(x, 160.0, 0.5);
                   EXPECT_NEAR(y, 40.0, 0.5) << "the ball does not lie on the grass";
                   const auto& p = o.picture;
                   auto earth = [](Rgb c) { return c.r > 100 && c.g < 110 && c.b < 70 && c.r > c.g; };
                   auto grass = [](Rgb c) { return c.g > 130 && c.r < 100 && c.b < 100; };
                   EXPECT_GT(countIn(p, 0, 0, 320, 16, earth), 320u * 16 * 95 / 100) << "no earth row";
                   EXPECT_GT(countIn(p, 0, 16, 140, 32, grass), 140u * 16 * 95 / 100) << "no grass row";
                   EXPECT_GT(countIn(p, 154, 34, 166, 46, earth), 100u) << "no ball on the grass";
                   EXPECT_EQ(countIn(p, 0, 60, 320, 180, [](Rgb c) { return !dark(c); }), 0u) << "drawn above the map";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    auto earth = [](Rgb c) { return c.r > 100 && c.g < 110 && c.b < 70 && c.r > c.g; };
    return countIn(p, 0, 0, 320, 16, earth) > 320u * 16 * 95 / 100 && countIn(p, 154, 34, 166, 46, earth) > 100u;
  };

  // The hero's 32 x 32 picture in its box, over the linear background (0.05 blue shows as 63).
  all.push_back({"images.md", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("the hero is 32 x 32")) << o.result.output;
                   const auto& p = o.picture;
                   EXPECT_GT(countIn(p, 40, 20, 72, 52, gold), 100u) << "no hero in its box";
                   EXPECT_EQ(countIn(p, 0, 0, 320, 18, gold) + countIn(p, 0, 54, 320, 180, gold) +
                                 countIn(p, 0, 0, 38, 180, gold) + countIn(p, 74, 0, 320, 180, gold),
                             0u)
                       << "the hero is drawn outside its box";
                   const Rgb background = at(p, 200, 150);
                   EXPECT_NEAR(background.b, 63, 6);
                   EXPECT_NEAR(background.r, 25, 6);
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) { return countIn(p, 40, 20, 72, 52, gold) > 100u; };

  // The game's own depth material draws the hero into the canvas with depth; the built-in
  // one draws nothing there.
  all.push_back({"images.md#2", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   EXPECT_GT(countIn(p, 116, 66, 148, 98, gold), 100u) << "no hero from the depth canvas";
                   EXPECT_EQ(countIn(p, 100, 50, 164, 58, white), 0u) << "a built-in material drew into it";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) { return countIn(p, 116, 66, 148, 98, gold) > 100u; };

  // 2,000 copies in one draw, each at its own place on the grid: every copy's 4 x 4 box
  // is filled (copies on one spot would leave all but one empty), and nothing lies outside
  // the grid.
  all.push_back({"images.md#3", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   auto ink = [](Rgb c) { return !dark(c); };
                   size_t inked = 0;
                   for (int i = 0; i < 2000; ++i) {
                     const int x = 10 + i % 50 * 6, y = 10 + i / 50 * 4;
                     inked += countIn(p, x, y, x + 4, y + 4, ink) == 16 ? 1 : 0;
                   }
                   EXPECT_EQ(inked, 2000u) << "copies without a place of their own";
                   EXPECT_EQ(countIn(p, 0, 0, 320, 10, ink) + countIn(p, 0, 170, 320, 180, ink) +
                                 countIn(p, 0, 0, 10, 180, ink) + countIn(p, 308, 0, 320, 180, ink),
                             0u)
                       << "drawn outside the grid";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    auto ink = [](Rgb c) { return !dark(c); };
    return countIn(p, 10, 10, 14, 14, ink) == 16 && countIn(p, 304, 166, 308, 170, ink) == 16;
  };

  // A 160 x 90 game upscaled twice: its bottom-left quarter fills the window's.
  // Each frame in its colour in its 16 x 16 box, 20 below the top edge (y 144 to 160), both
  // ways of drawing y-down: red at x 40 and 160, blue at x 80 and 200; nothing around them.
  all.push_back({"images.md#4", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   auto red = [](Rgb c) { return c.r > 200 && c.g < 80 && c.b < 80; };
                   auto blue = [](Rgb c) { return c.b > 200 && c.r < 80; };
                   for (int x : {40, 160}) EXPECT_EQ(countIn(p, x, 144, x + 16, 160, red), 256u) << "red frame at " << x;
                   for (int x : {80, 200}) EXPECT_EQ(countIn(p, x, 144, x + 16, 160, blue), 256u) << "blue frame at " << x;
                   auto ink = [](Rgb c) { return !dark(c); };
                   EXPECT_EQ(countIn(p, 0, 0, 320, 180, ink), 4u * 256) << "drawn outside the four boxes";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 200, 144, 216, 160, [](Rgb c) { return c.b > 200; }) == 256u;
  };

  all.push_back({"game-size.md", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("game size 160 x 90")) << o.result.output;
                   const auto& p = o.picture;
                   EXPECT_GT(countIn(p, 0, 0, 160, 90, white), 160u * 90 * 98 / 100);
                   EXPECT_EQ(countIn(p, 164, 0, 320, 180, white) + countIn(p, 0, 94, 160, 180, white), 0u);
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 0, 0, 160, 90, white) > 160u * 90 * 98 / 100;
  };

  // A white rectangle of 50 x 20 with its corner at (10, 10), and nothing else.
  all.push_back({"materials.md", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   EXPECT_EQ(countIn(p, 10, 10, 60, 30, white), 50u * 20);
                   EXPECT_EQ(countIn(p, 0, 0, 320, 180, white), 50u * 20);
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) { return countIn(p, 10, 10, 60, 30, white) == 50u * 20; };

  // The game's painter on *Texture2D: the hero in its green alone, in its box; a member
  // given the wrong count of numbers is refused with its name.
  all.push_back({"materials.md#3", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("three numbers for weights: false, [main]:13: setPainterValuesHere: weights"))
                       << o.result.output;
                   const auto& p = o.picture;
                   auto greenOnly = [](Rgb c) { return c.g > 60 && c.r < 10 && c.b < 10; };
                   EXPECT_GT(countIn(p, 40, 20, 72, 52, greenOnly), 100u) << "the game painter drew no green hero";
                   EXPECT_EQ(countIn(p, 40, 20, 72, 52, [](Rgb c) { return c.r > 20 || c.b > 20; }), 0u)
                       << "the tint let red or blue through";
                   EXPECT_EQ(countIn(p, 0, 0, 320, 18, greenOnly) + countIn(p, 0, 54, 320, 180, greenOnly) +
                                 countIn(p, 0, 0, 38, 180, greenOnly) + countIn(p, 74, 0, 320, 180, greenOnly),
                             0u)
                       << "drawn outside the hero's box";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 40, 20, 72, 52, [](Rgb c) { return c.g > 60 && c.r < 10 && c.b < 10; }) > 100u;
  };

  // The wall times the light map: a quarter of its colour in the ambient, its own under one
  // light, 1.75 times it where the two overlap (the canvas kept 1.75 there).
  all.push_back({"materials.md#4", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   auto near = [](Rgb c, Rgb e) {
                     return std::abs(c.r - e.r) <= 2 && std::abs(c.g - e.g) <= 2 && std::abs(c.b - e.b) <= 2;
                   };
                   const struct {
                     int x, y;
                     Rgb expected;
                     const char* where;
                   } points[] = {{20, 20, {99, 77, 63}, "the ambient"},
                                 {90, 90, {188, 149, 124}, "one light"},
                                 {160, 90, {240, 192, 160}, "two lights"},
                                 {230, 90, {188, 149, 124}, "the other light"}};
                   for (const auto& point : points) {
                     const Rgb c = at(p, point.x, point.y);
                     EXPECT_TRUE(near(c, point.expected))
                         << point.where << ": " << c.r << ", " << c.g << ", " << c.b << " instead of "
                         << point.expected.r << ", " << point.expected.g << ", " << point.expected.b;
                   }
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    const Rgb c = at(p, 160, 90);
    return c.r > 230 && c.g > 180;
  };

  // The veil's alpha has reached 1: black all over, the hero under it hidden.
  all.push_back({"materials.md#2", lookAfter(90), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_EQ(countIn(o.picture, 0, 0, 320, 180, [](Rgb c) { return !dark(c); }), 0u)
                       << "the screen did not fade to black";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 0, 0, 320, 180, [](Rgb c) { return !dark(c); }) == 0u;
  };

  // A disc about (100, 60) and a triangle on the bottom edge.
  all.push_back({"primitives.md", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   EXPECT_TRUE(white(at(p, 100, 60)) && white(at(p, 104, 64)) && white(at(p, 95, 56)));
                   EXPECT_FALSE(white(at(p, 100, 70)));
                   EXPECT_TRUE(white(at(p, 15, 5)) && white(at(p, 15, 15)) && white(at(p, 3, 1)));
                   EXPECT_FALSE(white(at(p, 5, 15)));
                   const size_t disc = countIn(p, 90, 50, 111, 71, white), triangle = countIn(p, 0, 0, 31, 21, white);
                   EXPECT_NEAR(double(disc), 201.0, 30.0);
                   EXPECT_NEAR(double(triangle), 300.0, 40.0);
                   EXPECT_EQ(countIn(p, 0, 0, 320, 180, white), disc + triangle);
                 }});
  // The disc and the triangle are two materials: a frame may show the disc alone.
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 90, 50, 111, 71, white) > 150u && countIn(p, 0, 0, 31, 21, white) > 240u;
  };

  // The hero as it is on the left; through the red-only dye on the right.
  all.push_back({"dyes.md", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   EXPECT_GT(countIn(p, 40, 70, 72, 102, [](Rgb c) { return c.r > 180 && c.g > 100; }), 50u);
                   EXPECT_GT(countIn(p, 200, 70, 232, 102, [](Rgb c) { return c.r > 180; }), 100u);
                   EXPECT_EQ(countIn(p, 200, 70, 232, 102, [](Rgb c) { return c.g > 20 || c.b > 20; }), 0u)
                       << "the dye let green or blue through";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 40, 70, 72, 102, [](Rgb c) { return c.r > 180 && c.g > 100; }) > 50u &&
           countIn(p, 200, 70, 232, 102, [](Rgb c) { return c.r > 180; }) > 100u;
  };

  // The bar turns about the middle: all of it within its half length of (160, 90).
  all.push_back({"matrix.md", lookAfter(50), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   const auto& p = o.picture;
                   EXPECT_TRUE(white(at(p, 160, 90)));
                   size_t near = 0, far = 0;
                   for (int y = 0; y < p.height; ++y)
                     for (int x = 0; x < p.width; ++x)
                       if (white(at(p, x, y))) ++(std::hypot(x + 0.5 - 160, y + 0.5 - 90) <= 41.5 ? near : far);
                   EXPECT_NEAR(double(near), 640.0, 80.0);
                   EXPECT_EQ(far, 0u);
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) { return white(at(p, 160, 90)); };

  // The helper Script's functions through a blob of it, one calling another through the
  // local that keeps the Script's class; the page quotes the helper as it is.
  all.push_back({"README.md", endAfter(2), {}, false, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("halfway: 5.0, clamped: 10")) << o.result.output;
                   std::string quoted;
                   std::ifstream helper(kGame / "scripts" / "helpers.lua");
                   for (std::string line; std::getline(helper, line);) quoted += line.empty() ? "\n" : "    " + line + "\n";
                   EXPECT_NE(qvtest::readFile(kPages / "README.md").find(quoted), std::string::npos)
                       << "README.md does not quote scripts/helpers.lua";
                 }});

  all.push_back({"math.md", endAfter(2), {}, false, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("angle 45 degrees, direction (0.707, 0.707), distance 84.9"))
                       << o.result.output;
                 }});

  // The window is found by its new title. (P is not pressed: a full-screen window would
  // take the pointer and the keys from the other tests' windows on the shared display.)
  all.push_back({"window.md", R"(
local probeUpdate = Self.Update
function Self:Update()
  probeUpdate(self)
  self.probeSteps = (self.probeSteps or 0) + 1
  if self.probeSteps == 30 then print("probe ready") end
  if self.probeSteps == 300 then endGame() end
end
)",
                 {{"probe ready", "getwindowname %1"}}, false, false, [](const Outcome&) {}});

  // The player blob is made at once, its activation and first Update come at the flush and
  // the next step, and the scene call after the blobs' changes.
  all.push_back({"blobs.md", endAfter(10), {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const int made = r.lineIndex("player made at x = 10"), active = r.lineIndex("player active"),
                             scene = r.lineIndex("queued for the scene phase"),
                             update = r.lineIndex("player's first Update");
                   EXPECT_GE(made, 0) << r.output;
                   EXPECT_GT(active, made) << r.output;
                   EXPECT_GT(scene, active) << r.output;
                   EXPECT_GT(update, scene) << r.output;
                 }});

  // Waiting for a later step from Update: the function runs once a step and says so once.
  all.push_back({"blobs.md#2", endAfter(30), {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const int waited = r.lineIndex("waited 10 steps");
                   EXPECT_GE(waited, 0) << r.output;
                   EXPECT_EQ(r.output.find("waited", r.output.find("waited 10 steps") + 1), std::string::npos)
                       << r.output;
                 }});

  // The start blob's quit broadcast reaches the savers that left before it.
  all.push_back({"blobs.md#3", "", {}, false, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("Save reached 5 of 5 blobs")) << o.result.output;
                   EXPECT_EQ(o.result.exitCode, 0) << o.result.output;
                 }});

  all.push_back({"resources.md", endAfter(2), {}, false, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("hero 32 x 32, blip 1.0 s, ready: true")) << o.result.output;
                 }});

  // The save reaches the save folder and the load reads it back.
  all.push_back({"save-data.md", endAfter(600), {}, false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   EXPECT_TRUE(r.hasLine("saved: true")) << r.output;
                   EXPECT_TRUE(r.hasLine("loaded: best 120 by nobody")) << r.output;
                   EXPECT_TRUE(fs::is_regular_file(r.dataHome / "Quorvantis" / "Examples" / "best.qvs"));
                   EXPECT_FALSE(r.hasLine("The score could not be saved.")) << r.output;
                 }});
  // A save whose file work fails: the backup's name is taken by a folder, so the current
  // file cannot become the backup. The request reads missing, and the log names the files
  // and the reason.
  all.push_back({"save-data.md", endAfter(600), {}, false, false,
                 [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   EXPECT_TRUE(r.hasLine("saved: false")) << r.output;
                   EXPECT_TRUE(r.hasLine("The score could not be saved.")) << r.output;
                   EXPECT_TRUE(r.contains("ERROR: Could not move '") && r.contains("best.qvs' to '") &&
                               r.contains("best.qvsb': Is a directory"))
                       << r.output;
                   EXPECT_TRUE(r.hasLine("loaded: best 99 by earlier")) << "the last save stays\n" << r.output;
                 },
                 "failing save", [](const fs::path& dataHome) {
                   const fs::path saves = dataHome / "Quorvantis" / "Examples";
                   fs::create_directories(saves / "best.qvsb");
                   qvtest::writeFile(saves / "best.qvsb" / "kept", "x");
                   qv::DataFieldSet score;
                   score.i32Fields = {{"best", 0, false}};
                   score.stringFields = {{"name", "", false}};
                   qv::DataValues earlier;
                   earlier.integers = {99};
                   earlier.strings = {"earlier"};
                   qvtest::writeFile(saves / "best.qvs", qv::encodeDataFile("Score", "v1", score, earlier));
                 }});
  all.back().expectedError = "ERROR: Could not move '";

  // Release 1's save (v1, 40 gold) loads into release 2, which lists v2 first: the gems it
  // lacks keep their default, and the save written back loads as a v2 save with the gold.
  all.push_back({"save-data.md#2", R"(
local probeUpdate = Self.Update
function Self:Update()
  probeUpdate(self)
  if not self.probeLoad and not self.loading and not self.saving then
    self.probeLoad = startDataLoad("progress", "Progress")
  elseif self.probeLoad and self.probeLoad.done and not self.probeEnded then
    self.probeEnded = true
    local d = self.probeLoad.data or {}
    print("probe: " .. tostring(self.probeLoad.version) .. ", gold " .. tostring(d.gold) .. ", gems " .. tostring(d.gems))
    endGame()
  end
end
)",
                 {}, false, false,
                 [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   EXPECT_TRUE(r.hasLine("loaded v1: gold 40, gems 0")) << r.output;
                   EXPECT_TRUE(r.hasLine("saved as the current version: true")) << r.output;
                   EXPECT_TRUE(r.hasLine("probe: v2, gold 40, gems 0")) << r.output;
                 },
                 {}, [](const fs::path& dataHome) {
                   const fs::path saves = dataHome / "Quorvantis" / "Examples";
                   fs::create_directories(saves);
                   qv::DataFieldSet v1;
                   v1.i32Fields = {{"gold", 0, false}, {"lives", 0, false}};
                   qv::DataValues values;
                   values.integers = {40, 3};
                   qvtest::writeFile(saves / "progress.qvs", qv::encodeDataFile("Progress", "v1", v1, values));
                 }});

  // White text of 16 points (21 pixels to the em at 96 dpi) from (6, 150): its digits and
  // capitals measure about 16 pixels above the baseline, and nothing is drawn outside its box.
  all.push_back({"text.md", R"(
local probeDraw = Self.Draw
function Self:Draw()
  probeDraw(self)
  self.probeFrames = (self.probeFrames or 0) + 1
  if self.probeFrames >= 30 and areResourcesReady() and not self.probeLooked then
    self.probeLooked = true
    local t = self.label
    print(string.format("probe text %.0f %.0f %.0f %.0f", t.left, t.bottom, t.width, t.height))
    print("probe look")
  end
end
)",
                 {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   double left = 0, bottom = 0, right = 0;
                   ASSERT_TRUE(scanLine(o.result, "probe text", "probe text %lf %lf %lf", &left, &bottom, &right))
                       << o.result.output;
                   double top = 0;
                   ASSERT_TRUE(scanLine(o.result, "probe text", "probe text %*f %*f %*f %lf", &top));
                   EXPECT_NEAR(top - bottom, 16.0, 2.5) << "not 16 points at 96 dpi";
                   EXPECT_NEAR(left, 0.0, 2.0);
                   EXPECT_NEAR(bottom, 0.0, 2.0) << "the box does not start at the baseline";
                   const auto& p = o.picture;
                   const size_t inside = countIn(p, 6, 148, 6 + int(right) + 2, 150 + int(top) + 2, white);
                   EXPECT_GT(inside, 150u) << "no text at its place";
                   EXPECT_EQ(countIn(p, 0, 0, 320, 180, [](Rgb c) { return !dark(c); }),
                             countIn(p, 0, 146, 6 + int(right) + 3, 150 + int(top) + 3, [](Rgb c) { return !dark(c); }))
                       << "drawn outside the text's box";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) { return countIn(p, 0, 140, 320, 180, white) > 150u; };

  // Three lines of 16 pixels to the em going down from the first baseline, placed by their
  // bottom: the lowest ink on row 10, the first line's capitals at the top.
  all.push_back({"text.md#3", lookAfter(30), {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("the paragraph reaches 51 below its first baseline")) << o.result.output;
                   const auto& p = o.picture;
                   auto ink = [](Rgb c) { return !dark(c); };
                   int lowest = -1, highest = -1;
                   for (int y = 0; y < p.height; ++y)
                     if (countIn(p, 0, y, p.width, y + 1, ink) > 0) {
                       if (lowest < 0) lowest = y;
                       highest = y;
                     }
                   EXPECT_NEAR(lowest, 10, 1) << "not placed by its bottom";
                   EXPECT_NEAR(highest, 10 + 51 + 12 - 1, 2) << "not three lines below the first one's top";
                   EXPECT_EQ(countIn(p, 0, 0, 9, 180, ink) + countIn(p, 214, 0, 320, 180, ink), 0u)
                       << "drawn outside the wrap width";
                   // Each of the three lines has ink: a band of rows with none lies between them.
                   int bands = 0;
                   bool inBand = false;
                   for (int y = lowest; y <= highest; ++y) {
                     const bool any = countIn(p, 0, y, p.width, y + 1, ink) > 0;
                     if (any && !inBand) ++bands;
                     inBand = any;
                   }
                   EXPECT_EQ(bands, 3) << "not three lines";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    return countIn(p, 0, 0, p.width, p.height, [](Rgb c) { return !dark(c); }) > 300u;
  };

  // The title centred at a half pixel is drawn as the same title drawn at the whole pixel
  // below (the probe draws it there, 50 pixels lower), pixel for pixel.
  all.push_back({"text.md#2", R"(
local probeDraw = Self.Draw
function Self:Draw()
  probeDraw(self)
  pushMaterial(self.writing)
  drawTextAt(self.title, 119, 40)
  popMaterial()
  self.probeFrames = (self.probeFrames or 0) + 1
  if self.probeFrames >= 30 and areResourcesReady() and not self.probeLooked then
    self.probeLooked = true
    print("probe look")
  end
end
)",
                 {{"probe look", ""}}, true, false, [](const Outcome& o) {
                   EXPECT_TRUE(o.result.hasLine("the title is 81 pixels wide, centred at x = 119.5")) << o.result.output;
                   const auto& p = o.picture;
                   auto ink = [](Rgb c) { return !dark(c); };
                   EXPECT_GT(countIn(p, 120, 85, 200, 110, ink), 150u) << "no title";
                   EXPECT_EQ(countIn(p, 0, 0, 119, 180, ink), 0u) << "drawn left of x = 119";
                   int different = 0;
                   for (int y = 30; y < 70; ++y)
                     for (int x = 0; x < p.width; ++x) different += p.fromBottom(x, y) != p.fromBottom(x, y + 50);
                   EXPECT_EQ(different, 0) << "the centred title is not the title drawn at x = 119";
                 }});
  all.back().shown = [](const qvtest::WindowPicture& p) {
    auto ink = [](Rgb c) { return !dark(c); };
    return countIn(p, 120, 85, 200, 110, ink) > 150u && countIn(p, 120, 35, 200, 60, ink) > 150u;
  };

  // Space, Right and Left reach the game's ports through the keyboard's mapping.
  all.push_back({"input.md", R"(
local probeUpdate = Self.Update
function Self:Update()
  probeUpdate(self)
  self.probeSteps = (self.probeSteps or 0) + 1
  if self.probeSteps == 5 then print("probe ready") end
  if axisChanged("walk") and getAxis("walk") == 0 then
    self.probeRests = (self.probeRests or 0) + 1
    if self.probeRests == 2 then endGame() end
  end
end
)",
                 {{"probe ready", "mousemove --window %1 40 40 sleep 0.2 keydown space"},
                  {"jump pressed", "keyup space"},
                  {"jump released", "keydown Right"},
                  {"walking right", "keyup Right"},
                  {"standing", "keydown Left"},
                  {"walking left", "keyup Left"}},
                 false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const int jump = r.lineIndex("jump pressed"), right = r.lineIndex("walking right"),
                             left = r.lineIndex("walking left");
                   EXPECT_GE(jump, 0) << r.output;
                   EXPECT_GT(r.lineIndex("jump released"), jump) << r.output;
                   EXPECT_GT(right, jump) << r.output;
                   EXPECT_GT(left, right) << r.output;
                   bool rested = false;
                   for (size_t i = size_t(std::max(left, 0)); i < r.lines.size(); ++i) rested |= r.lines[i] == "standing";
                   EXPECT_TRUE(rested) << "letting Left go did not bring the walk back to 0\n" << r.output;
                 }});
  // The wheel through XTEST's button 4: three notches, each once the one before was counted,
  // then six quick ones; every notch is counted once, and each of the three apart presses.
  all.push_back({"input.md#2", R"(
local probeUpdate = Self.Update
function Self:Update()
  probeUpdate(self)
  self.probeSteps = (self.probeSteps or 0) + 1
  if self.probeSteps == 5 then print("probe ready") end
  local notches = math.floor(getAxis("zoom") * 10 + 0.5)
  if notches ~= 0 then
    probeNotches = (probeNotches or 0) + notches
    print("probe notches " .. probeNotches)
    if probeNotches == 9 then probeTurnedDown = true end
    if probeTurnedDown and probeNotches == 8 then endGame() end
  end
end
)",
                 {{"probe ready", "mousemove --window %1 40 40 sleep 0.2 click 4"},
                  {"probe notches 1", "click 4"},
                  {"probe notches 2", "click 4"},
                  {"probe notches 3", "click --repeat 6 --delay 1 4"},
                  {"probe notches 9", "click 5"}},
                 false, false, [](const Outcome& o) {
                   const qvtest::EngineResult& r = o.result;
                   const auto count = [&r](const std::string& line) {
                     return std::count(r.lines.begin(), r.lines.end(), line);
                   };
                   const int three = r.lineIndex("probe notches 3");
                   ASSERT_GE(three, 0) << r.output;
                   int pressesApart = 0, zoomedApart = 0;
                   for (int i = 0; i < three; ++i) {
                     pressesApart += r.lines[size_t(i)] == "next weapon";
                     zoomedApart += r.lines[size_t(i)] == "zoom by 1";
                   }
                   EXPECT_EQ(pressesApart, 3) << r.output;
                   EXPECT_EQ(zoomedApart, 3) << r.output;
                   EXPECT_TRUE(r.hasLine("probe notches 9")) << r.output;
                   EXPECT_FALSE(r.contains("probe notches 10")) << r.output;
                   EXPECT_GE(count("next weapon"), 4) << r.output;
                   // The notch down, after all of them: the previous weapon once, the zoom back by one.
                   const int nine = r.lineIndex("probe notches 9");
                   ASSERT_GE(nine, 0) << r.output;
                   EXPECT_EQ(count("previous weapon"), 1) << r.output;
                   EXPECT_GT(r.lineIndex("previous weapon"), nine) << r.output;
                   EXPECT_GT(r.lineIndex("zoom by -1"), nine) << r.output;
                   // The quick notches may come over two steps, counting 8 on the way up too:
                   // the count back down is the last 8.
                   const auto lastEight = std::find(r.lines.rbegin(), r.lines.rend(), "probe notches 8");
                   ASSERT_NE(lastEight, r.lines.rend()) << r.output;
                   EXPECT_GT(int(r.lines.rend() - lastEight) - 1, nine) << r.output;
                 }});
  return all;
}

}  // namespace
