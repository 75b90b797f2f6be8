// The end of a run over the family of scripts that do not return: a loop whose body is
// plain Lua or an engine function that calls back into Lua, placed wherever a game runs
// Lua, in one instance or twenty of a class, ended by one window close, one SIGINT, one
// SIGTERM or two signals. Each case is drawn from a seed (printed with every failure;
// QV_SEED=<n> replays it; QV_RUN_END_CASES=<n> runs every place n times;
// QV_RUN_END_PLACE=<place> runs only that place's case, and QV_RUN_END_BODY=<body> gives
// the cases that body). Beside them, the work a game legitimately does at its end, which
// must finish and save.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/script_stop_watch.h"
#include "core/stop_signal.h"
#include "script/script_interrupt.h"
#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/run_ending.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSaveSchema = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
    {"name": "best", "type": "i32", "default": 0}]}]}])";
constexpr const char* kStopped = "it was stopped here";
constexpr const char* kDidNotStop = "ERROR: The game did not stop when asked to; Quorvantis ends at once.";

// How many warnings of the run's output hold `text`.
int warningsWith(const qvtest::EngineResult& result, const std::string& text) {
  int count = 0;
  for (const std::string& line : result.lines) count += line.rfind("WARNING:", 0) == 0 && line.find(text) != std::string::npos;
  return count;
}

// The loop's body: plain Lua, or an engine function that calls back into Lua (its
// callback on the loop's own line, so the warning names that line wherever it stops).
struct Body {
  const char* name;
  const char* lua;
};
const Body kBodies[] = {
    {"plain Lua", "n = n + 1"},
    {"raycast", "raycast({0, 10}, {320, 10}, 0, FILTER_ALL, function() n = n + 1 end)"},
    {"aabbCast", "aabbCast(0, 0, 320, 20, FILTER_ALL, function() n = n + 1 end)"},
    {"runActiveBlobs", "runActiveBlobs('Think')"},
    {"table.sort", "table.sort({3, 1, 2}, function(a, b) return a < b end)"},
};

// Where the loop runs. `armed` is the Lua run once at the 30th step (after the save
// "before"), with LOOP standing for the loop and N for the number of instances;
// `enemy` the members of the enemies' class. `inShutdown`: the loop is met again by the
// shutdown's scripts (a second signal then finds the shutdown inside a script).
// `top`: the loop is the start script's last statement instead, after its save.
// `lore`: the game's Lore "talk", whose line marked "-- lore" holds the loop (named as
// the Lore names its chunks: file, line, and the line in the chunk).
struct Place {
  const char* name;
  const char* armed;
  const char* enemy;
  bool inShutdown;
  bool top = false;
  const char* lore = "";
};
const Place kPlaces[] = {
    {"Update", "", "Update = function(self) if armed then LOOP end end,", false},
    {"Draw", "", "Draw = function(self) if armed then LOOP end end,", false},
    {"a scene call", "for i = 1, N do addSceneCall(function() LOOP end) end", "", false},
    {"a coroutine", "for i = 1, N do print(coroutine.resume(coroutine.create(function() LOOP end))) end", "", false},
    {"coroutine.wrap", "for i = 1, N do print(pcall(coroutine.wrap(function() LOOP end))) end", "", false},
    {"__close",
     "for i = 1, N do print(pcall(function() local c <close> = setmetatable({}, {__close = function() LOOP end}) end)) "
     "end",
     "", false},
    {"a table.sort callback", "for i = 1, N do print(pcall(table.sort, {3, 2, 1}, function(a, b) LOOP return a < b end)) end",
     "", false},
    {"a gsub callback", "for i = 1, N do print(pcall(string.gsub, 'abc', '%w', function() LOOP end)) end", "", false},
    {"a depth __index",
     "for i = 1, N do activateBlob(setmetatable({}, {__index = function(t, k) if k == 'depth' then LOOP end end})) end",
     "", true},
    {"Activated", "for i = 1, N do activateBlob({Activated = function() LOOP end}) end", "", false},
    {"a finaliser", "for i = 1, N do setmetatable({}, {__gc = function() LOOP end}) end collectgarbage()", "", false},
    {"the shutdown's Deactivated", "", "Deactivated = function(self) LOOP end,", true},
    {"an input transform",
     "local ports = {} for i = 1, N do ports[i] = 'p' .. i end setInputPorts(ports, {}) "
     "for i = 1, N do setInputTransform('p' .. i, function() LOOP end) sendInput('p' .. i, 1) end",
     "", false},
    {"BeginContact",
     "for i = 1, N do local b = makeBody({x = 15 * i, y = 24, BeginContact = function() LOOP end}) "
     "addShapes(b, {{SHAPE_CIRCLE, 6}}) attach(self, b) end",
     "", false},
    {"the start script's top level", "", "", false, true},
    // The Lore's Lua sees the reader as its globals: the game hands it what it calls.
    {"a Lore do step",
     "for i = 1, N do print(readLore(_GETRHCD('Lore', 'talk'), 'start', {raycast = raycast, aabbCast = aabbCast, "
     "runActiveBlobs = runActiveBlobs, table = table, FILTER_ALL = FILTER_ALL, entering = entering}):Next()) end",
     "", false, false, "label start\ndo LOOP -- lore\nsay Hello.\n"},
};

enum class Ending { kWindowClose, kSigint, kSigterm, kTwoSignals };
const char* endingName(Ending ending) {
  switch (ending) {
    case Ending::kWindowClose: return "one window close";
    case Ending::kSigint: return "one SIGINT";
    case Ending::kSigterm: return "one SIGTERM";
    default: return "two SIGINTs";
  }
}

struct Case {
  const Place* place;
  const Body* body;
  int instances;
  Ending ending;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The game: a floor for the queries, twenty enemies of one class (or one), and a start
// blob that saves "before", arms the loop, and saves "quit" in its Deactivated. The loop
// is on the line marked "-- enemy" (the class's) or "-- armed" (the start blob's).
std::string familyScript(const Case& c, const std::string& title) {
  // The cue comes from the loop itself, where it runs in the step: on a busy machine a stop
  // sent at the arming step's cue could be taken before the walk or the frame that meets it.
  const bool onlyAtTheEnd = std::string_view(c.place->name) == "the shutdown's Deactivated";
  const std::string loop = std::string(onlyAtTheEnd ? "" : "entering() ") + "while true do " + c.body->lua + " end";
  const std::string n = std::to_string(c.instances);
  const std::string uses = *c.place->lore ? "--uses Lore talk\n" : "";
  const std::string top = c.place->top ? "startDataSave('before', 'save', {best = 1}) " + loop + " -- top\n" : "";
  return uses + "n = 0\narmed = false\nlocal title = '" + title + R"('
local entered = false
function entering()
  if not entered then entered = true print('looping') end
end
local function enemy(i)
  return {name = 'enemy ' .. i, Think = rawlen,
)" + replaced(c.place->enemy, "LOOP", loop) + R"( -- enemy
  }
end
function Self:Setup()
  self.floor = makeBody({type = BODY_STATIC})
  addShapes(self.floor, {{SHAPE_BOX, 0, 0, 320, 20}})
  attach(self, self.floor)
  for i = 1, )" + (*c.place->enemy ? n : std::string("0")) + R"( do activateBlob(enemy(i)) end
end
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption(title) end
  if self.steps == 30 then
    startDataSave('before', 'save', {best = 1})
)" + (onlyAtTheEnd ? "    print('looping')\n" : "") + R"(    armed = true
)" + replaced(replaced(c.place->armed, "LOOP", loop), "1, N", "1, " + n) + R"( -- armed
  end
end
function Self:Deactivated()
  startDataSave('quit', 'save', {best = 2})
  print('deactivated')
end
)" + top;
}

// The Lore "talk" of a place that has one, its loop in place.
std::string loreText(const Case& c) {
  return replaced(c.place->lore, "LOOP", std::string("entering() n = (n or 0) + 1 while true do ") + c.body->lua + " end");
}

std::string describe(const Case& c, uint64_t seed) {
  return std::string("seed ") + std::to_string(seed) + " (QV_SEED=" + std::to_string(seed) + "): a loop of " +
         c.body->name + " in " + c.place->name + ", " + std::to_string(c.instances) +
         (c.instances == 1 ? " instance" : " instances") + ", ended by " + endingName(c.ending);
}

// The longest a run may live after a window close: the grace of the call running, the
// shutdown's budget, the delay given a call that caught its interruption, and the slack
// of a busy machine under the sanitizers (the leak check at the exit takes seconds).
constexpr auto kAfterCloseBound = qv::kScriptStopGrace + qv::kShutdownScriptBudget + qv::kInterruptedCallDelay + 25s;

void runCase(const Case& c, uint64_t seed, uint64_t salt, int index) {
  const std::string what = describe(c, seed);
  SCOPED_TRACE(what);
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Family";
  game.schemas = kSaveSchema;
  // Unique on the shared display, where other tests' windows may be open.
  const std::string title = "Family " + std::to_string(salt) + "." + std::to_string(seed) + "." + std::to_string(index);
  const std::string script = familyScript(c, title);
  game.scripts = {{"main", script}};
  const std::string lore = loreText(c);
  if (!lore.empty()) {
    game.otherKinds = R"("Lore": {"folder": "lore", "names": {"talk": "talk"},
                                 "resources": [{"name": "talk", "source": "lore/talk.lore"}]})";
    game.sources = {{"lore/talk.lore", lore}};
  }
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.timeoutSeconds = std::min(run.timeoutSeconds, 120.0);
  struct Sent {
    int count = 0;
    Clock::time_point first{};
  };
  auto sent = std::make_shared<Sent>();
  const Ending ending = c.ending;
  const bool top = c.place->top;
  run.alongside = [sent, ending, title, top](const std::string& output, int pid) {
    if (sent->count == 0 && output.find("looping\n") != std::string::npos) {
      bool made = false;
      // A start script that never returns never sets the caption: its window is the
      // process's.
      if (ending == Ending::kWindowClose)
        made = top ? qvtest::closeWindowOfProcess(qvtest::sharedDisplay(), pid)
                   : qvtest::closeWindowTitled(qvtest::sharedDisplay(), title);
      else
        made = kill(pid, ending == Ending::kSigterm ? SIGTERM : SIGINT) == 0;
      if (made) {
        sent->count = 1;
        sent->first = Clock::now();
      }
    } else if (sent->count == 1 && ending == Ending::kTwoSignals &&
               Clock::now() - sent->first > qv::kSecondStopSignalDelay + 500ms) {
      kill(pid, SIGINT);
      sent->count = 2;
    }
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  const Clock::time_point ended = Clock::now();
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_GE(sent->count, 1) << result.output;
  const std::string loopPlace = !lore.empty()   ? "lore/talk.lore:" + std::to_string(qvtest::lineOf(lore, "-- lore")) + ":1"
                                : c.place->top ? "[main]:" + std::to_string(qvtest::lineOf(script, "-- top"))
                                               : "[main]:" + std::to_string(qvtest::lineOf(
                                                                    script, *c.place->enemy ? "-- enemy" : "-- armed"));
  const std::string place = "WARNING: " + loopPlace + ": the game was asked to end";
  const bool secondSignalEnds = c.ending == Ending::kTwoSignals && c.place->inShutdown && sent->count == 2;
  // A second signal that ends a shutdown inside its budget comes before any interruption
  // there; one made in the step before it (a loop met in both) is still named.
  const int stopped = qvtest::linesWith(result, kStopped);
  if (!secondSignalEnds || stopped > 0) {
    EXPECT_EQ(stopped, 1) << result.output;
    EXPECT_TRUE(result.contains(place)) << place << "\n" << result.output;
  }
  // The interruption is logged once, where it is made: never again as the error of a call
  // it went on out of (what the game prints of a pcall's result is its own).
  EXPECT_EQ(warningsWith(result, std::string(qv::kScriptInterruptedText)), 0) << result.output;
  if (secondSignalEnds) {
    // The shutdown was inside a script when the second signal came: it ends at once.
    EXPECT_EQ(result.signal, 0) << result.output;
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(result.hasLine(kDidNotStop)) << result.output;
    qvtest::expectSavesWritten(result, "Family", {"before"});
  } else if (c.place->top) {
    // The start blob is made once its chunk has run: a chunk that never returns has no
    // blob to hear Deactivated, and what it queued before the stop is written.
    qvtest::expectEndedAsUsual(result);
    qvtest::expectSavesWritten(result, "Family", {"before"});
  } else {
    qvtest::expectEndedAsUsual(result);
    EXPECT_TRUE(result.hasLine("deactivated")) << result.output;
    qvtest::expectSavesWritten(result, "Family", {"before", "quit"});
  }
  if (c.ending == Ending::kWindowClose) {
    EXPECT_LT(ended - sent->first, kAfterCloseBound) << result.output;
  }
}

uint64_t familySeed() {
  if (const char* text = std::getenv("QV_SEED")) return std::strtoull(text, nullptr, 10);
  return std::random_device{}();
}

// Each run is one engine run, of several seconds under the sanitizers: a suite's run
// takes this many places of each half, drawn from the seed, and every place in turn.
constexpr size_t kPlacesPerRun = 6;

// Places of `places` (kPlacesPerRun of them, or every one with QV_RUN_END_CASES or
// QV_RUN_END_PLACE set, once per round), each with a body, a count and an ending drawn
// from the seed; with QV_SEED set, the same cases again. Two halves, so that ctest runs
// them side by side.
void runFamily(const Place* first, const Place* last, uint64_t salt) {
  const uint64_t seed = familySeed();
  std::mt19937_64 random(seed ^ salt);
  int rounds = 1;
  if (const char* text = std::getenv("QV_RUN_END_CASES")) rounds = std::max(1, std::atoi(text));
  const char* only = std::getenv("QV_RUN_END_PLACE");
  const bool everyPlace = std::getenv("QV_RUN_END_CASES") != nullptr || (only && *only);
  std::vector<Case> cases;
  for (int round = 0; round < rounds; ++round) {
    std::vector<const Place*> drawn;
    for (const Place* place = first; place != last; ++place) drawn.push_back(place);
    if (!everyPlace) {
      std::shuffle(drawn.begin(), drawn.end(), random);
      drawn.resize(std::min(drawn.size(), kPlacesPerRun));
    }
    for (const Place* place : drawn) {
      Case c;
      c.place = place;
      c.body = &kBodies[random() % std::size(kBodies)];
      c.instances = random() % 2 == 0 ? 1 : 20;
      c.ending = static_cast<Ending>(random() % 4);
      // One place of the seed's cases alone, or all of them with one body, when asked.
      if (only && *only && std::string(only) != place->name) continue;
      if (const char* body = std::getenv("QV_RUN_END_BODY"); body && *body)
        for (const Body& b : kBodies)
          if (std::string(body) == b.name) c.body = &b;
      cases.push_back(c);
    }
  }
  std::printf("run-end family: seed %llu, %zu cases\n", static_cast<unsigned long long>(seed), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) runCase(cases[i], seed, salt, static_cast<int>(i));
}

constexpr size_t kHalf = std::size(kPlaces) / 2;

TEST(RunEndFamily, EveryLoopEndsAsAGameEndsWhereverItRunsAndHoweverTheEndIsAsked) {
  runFamily(std::begin(kPlaces), std::begin(kPlaces) + kHalf, 0);
}

TEST(RunEndFamily, EveryLoopEndsAsAGameEndsInTheOtherPlaces) {
  runFamily(std::begin(kPlaces) + kHalf, std::end(kPlaces), 1);
}

// Work a game does at its end, which no clock can tell from a loop: each finishes, its
// save is written, and the run ends with status 0 and no interruption. The waits are on
// a file the test lays down (a load that polls for it), so they last as long as the test
// says on any machine.
struct Gate {
  fs::path saves;  // the game's save folder
  void open(const std::string& name) const {
    std::error_code error;
    fs::copy_file(saves / "before.qvs", saves / (name + ".qvs"), fs::copy_options::overwrite_existing, error);
  }
};

constexpr const char* kGateWait =
    "local function waitFor(name) repeat local r = startDataLoad(name, 'save') while not r.done do end "
    "if r.success then return end until false end\n";

// The save folder of the running engine `pid`, from its environment.
fs::path saveFolderOf(int pid, const std::string& codename) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  const std::string key = std::string("XDG_DATA_HOME=");
  for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) {
    if (text.compare(at, key.size(), key) == 0) {
      const size_t end = text.find('\0', at);
      return fs::path(text.substr(at + key.size(), end - at - key.size())) / "Quorvantis" / codename;
    }
    if (text.find('\0', at) == std::string::npos) break;
  }
  return {};
}

qvtest::EngineResult runLegitimate(const std::string& title, const std::string& script,
                                   qvtest::StopRequest request,
                                   std::function<void(const std::string&, const Gate&, Clock::time_point)> act) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Legit";
  game.schemas = kSaveSchema;
  game.scripts = {{"main", script}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.timeoutSeconds = std::min(run.timeoutSeconds, 150.0);
  auto sent = std::make_shared<Clock::time_point>();
  auto stopped = std::make_shared<bool>(false);
  run.alongside = [=](const std::string& output, int pid) {
    const Gate gate{saveFolderOf(pid, "Legit")};
    if (!*stopped && output.find("looping\n") != std::string::npos) {
      *stopped = request == qvtest::StopRequest::kSigint ? kill(pid, SIGINT) == 0
                                                         : qvtest::closeWindowTitled(qvtest::sharedDisplay(), title);
      if (*stopped) *sent = Clock::now();
    }
    act(output, gate, *sent);
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_TRUE(*stopped) << result.output;
  return result;
}

TEST(RunEndFamily, WorkAtTheEndFinishesAndSaves) {
  // A Deactivated that builds its quit save for 3 s, then queues it.
  {
    SCOPED_TRACE("a Deactivated that works 3 s, after a window close");
    const std::string script = std::string(kGateWait) + R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption('Legit work') end
  if self.steps == 30 then startDataSave('before', 'save', {best = 1}) end
  if self.steps == 35 then
    -- A finaliser is no coroutine a helper may yield from.
    setmetatable({}, {__gc = function() print('yieldable in a finaliser: ' .. tostring(coroutine.isyieldable())) end})
    collectgarbage()
  end
  if self.steps == 40 then print('looping') end
end
function Self:Deactivated()
  print('working')
  waitFor('gate')
  print('worked')
  startDataSave('quit', 'save', {best = 2})
end
)";
    auto began = std::make_shared<Clock::time_point>();
    const qvtest::EngineResult result = runLegitimate(
        "Legit work", script, qvtest::StopRequest::kWindowClose,
        [began](const std::string& output, const Gate& gate, Clock::time_point) {
          if (output.find("working\n") == std::string::npos) return;
          if (*began == Clock::time_point{}) *began = Clock::now();
          if (Clock::now() - *began >= 3s) gate.open("gate");
        });
    ASSERT_FALSE(result.timedOut) << result.output;
    qvtest::expectEndedAsUsual(result);
    EXPECT_TRUE(result.hasLine("worked")) << result.output;
    EXPECT_TRUE(result.hasLine("yieldable in a finaliser: false")) << result.output;
    EXPECT_EQ(qvtest::linesWith(result, kStopped), 0) << result.output;
    qvtest::expectSavesWritten(result, "Legit", {"before", "quit"});
  }
  // A wait on a big save's `done` before the quit save.
  {
    SCOPED_TRACE("a wait on a big save, after SIGINT");
    const std::string script = R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption('Legit big') end
  if self.steps == 30 then startDataSave('before', 'save', {best = 1}) end
  if self.steps == 40 then print('looping') end
end
function Self:Deactivated()
  local rows = {}
  for i = 1, 60000 do rows[i] = i end
  local big = startDataSave('big', 'rows', {rows = rows, text = string.rep('x', 24 * 1024 * 1024)})
  while not big.done do end
  print('big saved: ' .. tostring(big.success))
  startDataSave('quit', 'save', {best = 2})
end
)";
    qvtest::TempFolder folder;
    qvtest::PackedGame game;
    game.codename = "Legit";
    game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
        {"name": "best", "type": "i32", "default": 0}]}]},
        {"name": "rows", "versions": [{"name": "v1", "fields": [
        {"name": "rows", "type": "i32", "list": true}, {"name": "text", "type": "string", "default": ""}]}]}])";
    game.scripts = {{"main", script}};
    qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
    run.whileRunning = qvtest::interruptOnceSeen("looping\n");
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << result.output;
    qvtest::expectEndedAsUsual(result);
    EXPECT_TRUE(result.hasLine("big saved: true")) << result.output;
    EXPECT_EQ(qvtest::linesWith(result, kStopped), 0) << result.output;
    qvtest::expectSavesWritten(result, "Legit", {"before", "big", "quit"});
  }
  // A loading step of 40 queued pieces of about 0.2 s each, all in one flush, asked to
  // end as its first piece runs: every piece runs, and then the game ends.
  for (const qvtest::StopRequest request : qvtest::kStopRequests) {
    SCOPED_TRACE(std::string("forty pieces of a loading step, after ") + qvtest::stopRequestName(request));
    const std::string script = std::string(kGateWait) + R"(
local done = 0
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 1 then setCaption('Legit pieces') end
  if self.steps == 30 then startDataSave('before', 'save', {best = 1}) end
  if self.steps == 40 then
    for k = 1, 40 do
      addSceneCall(function()
        print('piece ' .. k)
        waitFor('piece' .. k)
        done = done + 1
      end)
    end
    print('looping')
  end
end
function Self:Deactivated()
  print('pieces done: ' .. done)
  startDataSave('quit', 'save', {best = 2})
end
)";
    struct Pieces {
      int shown = 0;
      Clock::time_point at{};
    };
    auto pieces = std::make_shared<Pieces>();
    const qvtest::EngineResult result = runLegitimate(
        "Legit pieces", script, request, [pieces](const std::string& output, const Gate& gate, Clock::time_point) {
          const int next = pieces->shown + 1;
          if (output.find("piece " + std::to_string(next) + "\n") != std::string::npos) {
            pieces->shown = next;
            pieces->at = Clock::now();
          }
          if (pieces->shown > 0 && Clock::now() - pieces->at >= 200ms)
            gate.open("piece" + std::to_string(pieces->shown));
        });
    ASSERT_FALSE(result.timedOut) << result.output;
    qvtest::expectEndedAsUsual(result);
    EXPECT_TRUE(result.hasLine("pieces done: 40")) << result.output;
    EXPECT_EQ(qvtest::linesWith(result, kStopped), 0) << result.output;
    qvtest::expectSavesWritten(result, "Legit", {"before", "quit"});
  }
}

// A script of the shutdown that catches its interruption for ever: a second stop signal
// ends the process at once, as it ends a game thread that does not stop.
TEST(RunEndFamily, ASecondSignalEndsAShutdownScriptThatCatchesItsInterruption) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Caught";
  game.schemas = kSaveSchema;
  game.scripts = {{"main", R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 30 then startDataSave('before', 'save', {best = 1}) print('looping') end
end
function Self:Deactivated()
  print('deactivated')
  while true do pcall(function() while true do end end) end
end
)"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.timeoutSeconds = std::min(run.timeoutSeconds, 120.0);
  auto sent = std::make_shared<int>(0);
  auto first = std::make_shared<Clock::time_point>();
  run.alongside = [=](const std::string& output, int pid) {
    if (*sent == 0 && output.find("looping\n") != std::string::npos && kill(pid, SIGINT) == 0) {
      *sent = 1;
      *first = Clock::now();
    } else if (*sent == 1 && output.find("deactivated\n") != std::string::npos &&
               Clock::now() - *first > qv::kSecondStopSignalDelay + 500ms) {
      kill(pid, SIGINT);
      *sent = 2;
    }
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(*sent, 2) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine(kDidNotStop)) << result.output;
  qvtest::expectSavesWritten(result, "Caught", {"before"});
}

}  // namespace
