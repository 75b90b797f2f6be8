// Ending a run from outside, as a terminal, a service manager or a dying X server does:
// the engine ends with its own last line and a status that tells what happened, never in
// std::terminate, and never only by SIGKILL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/stop_signal.h"
#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/run_ending.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Whether every signal sent to the process `pid` has been taken by one of its threads.
bool signalsTaken(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("ShdPnd:", 0) == 0) return line.find_first_not_of("0\t ", 7) == std::string::npos;
  return false;
}

// Gone, or ended and waiting only to be reaped by whoever inherited it.
bool processGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'Z';
}

// One request sent as GNU timeout sends it: `signal` to the engine, then to its process
// group. The second goes only once the first has been taken from the pending set: two
// signals of one kind sent while the first still waits merge into one (a loaded machine
// did that with 1 ms between them), and the test would check a single signal.
void sendAsOneRequest(int pid, int signal) {
  kill(pid, signal);
  const Clock::time_point giveUp = Clock::now() + 60s;
  while (!signalsTaken(pid) && !processGone(pid) && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  kill(-pid, signal);
}

// The first stop signal asks for the usual quit and interrupts a script that does not
// return; one that catches the interruption and loops on never lets the game thread end,
// and the second signal, sent once the first has had its time, ends the process at once.
TEST(EngineEnding, AScriptThatNeverReturnsEndsAtTheSecondStopSignal) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Stuck";
  game.scripts = {{"main", R"(
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 3 then
        print("looping for ever")
        while true do pcall(function() while true do end end) end
      end
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  int sent = 0;
  Clock::time_point firstTaken{};
  std::string beforeSecond;
  run.alongside = [&](const std::string& output, int pid) {
    if (sent == 0 && output.find("looping for ever\n") != std::string::npos) {
      kill(pid, SIGTERM);
      sent = 1;
    } else if (sent == 1 && firstTaken == Clock::time_point{}) {
      if (signalsTaken(pid)) firstTaken = Clock::now();
    } else if (sent == 1 && Clock::now() - firstTaken > qv::kSecondStopSignalDelay + 1s) {
      beforeSecond = output;
      kill(pid, SIGTERM);
      sent = 2;
    }
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(sent, 2) << "the first SIGTERM ended the run\n" << result.output;
  EXPECT_EQ(beforeSecond.find("Quorvantis has completed."), std::string::npos) << beforeSecond;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine("ERROR: The game did not stop when asked to; Quorvantis ends at once.")) << result.output;
}

// GNU timeout sends its signal to the engine and then to the engine's process group, so
// one request arrives as two signals a moment apart: that is one request, and the game
// ends as after one, the saves it had queued written. Both signals reach the engine as two.
TEST(EngineEnding, TwoStopSignalsAMillisecondApartEndTheRunAsOne) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Twice";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "step", "type": "i32", "default": 0}, {"name": "bag", "type": "table"}]}]}])";
  // A save of four names on every step, each big enough to take a while: when the
  // signals come, saves are being written and more wait behind them.
  game.scripts = {{"main", R"(
    function Self:Activated()
      self.bag = {}
      for i = 1, 5000 do self.bag[i] = "entry " .. i end
    end
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      for i = 1, 4 do startDataSave('slot' .. i, 'save', {step = self.steps, bag = self.bag}) end
      if self.steps == 3 then print("saving") end
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  bool sent = false;
  run.alongside = [&](const std::string& output, int pid) {
    if (sent || output.find("saving\n") == std::string::npos) return;
    sent = true;
    sendAsOneRequest(pid, SIGINT);
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(sent) << result.output;
  qvtest::expectEndedAsUsual(result);
  const fs::path saves = result.dataHome / "Quorvantis" / "Twice";
  for (int i = 1; i <= 4; ++i) {
    const std::string name = "slot" + std::to_string(i) + ".qvs";
    EXPECT_TRUE(fs::exists(saves / name)) << name << "\n" << result.output;
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(saves, error))
    EXPECT_NE(entry.path().extension(), ".qvst") << "a save was cut off: " << entry.path();
}

// The locks of data names held as by another copy of the game, each for as long as the
// object lives (the names first, then the locks, as the engine's own holders let go).
class HeldLocks {
 public:
  HeldLocks(const fs::path& saves, const std::vector<std::string>& names) {
    fs::create_directories(saves);
    for (const std::string& name : names) {
      const fs::path lockPath = saves / (name + ".qvsl");
      const int handle = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (handle < 0 || ::flock(handle, LOCK_EX) != 0) ADD_FAILURE() << "cannot hold " << lockPath;
      held_.emplace_back(lockPath, handle);
    }
  }
  ~HeldLocks() {
    for (const auto& [lockPath, handle] : held_) {
      ::unlink(lockPath.c_str());
      if (handle >= 0) ::close(handle);
    }
  }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;

 private:
  std::vector<std::pair<fs::path, int>> held_;
};

// A Deactivated that waits for its save's `done` while the disk is slow (here the save waits
// for another copy's lock, held 10 s, past the 8 s the shutdown's scripts have) is waiting for
// the engine's work, not looping: the wait is not cut, and both that save and the quit save
// after it are written.
TEST(EngineEnding, AShutdownWaitForASaveStillAtWorkIsNotCut) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Slow";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]}])";
  game.scripts = {{"main", R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 30 then
    startDataSave('before', 'save', {best = 1})
    print('looping')
  end
end
function Self:Deactivated()
  local held = startDataSave('held', 'save', {best = 3})
  print('waiting')
  while not held.done do end
  print('held saved: ' .. tostring(held.success))
  startDataSave('quit', 'save', {best = 2})
end
)"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  const fs::path dataHome = folder.path() / "slow-data";
  run.env["XDG_DATA_HOME"] = dataHome.string();
  std::optional<HeldLocks> held(std::in_place, dataHome / "Quorvantis" / "Slow", std::vector<std::string>{"held"});
  bool sent = false;
  Clock::time_point waiting{};
  run.alongside = [&](const std::string& output, int pid) {
    if (!sent && output.find("looping\n") != std::string::npos) {
      sent = true;
      kill(pid, SIGINT);
    }
    if (waiting == Clock::time_point{} && output.find("waiting\n") != std::string::npos) waiting = Clock::now();
    if (held && waiting != Clock::time_point{} && Clock::now() - waiting > 10s) held.reset();
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_FALSE(held.has_value()) << "the wait was over before the lock was let go\n" << result.output;
  qvtest::expectEndedAsUsual(result);
  EXPECT_TRUE(result.hasLine("held saved: true")) << result.output;
  EXPECT_FALSE(result.contains("the game was asked to end")) << result.output;
  for (const char* name : {"before", "held", "quit"})
    EXPECT_TRUE(fs::is_regular_file(dataHome / "Quorvantis" / "Slow" / (std::string(name) + ".qvs"))) << name;
}

// A game that has ended keeps the engine only for the saves it queued: a stop signal then
// ends the saving once the saves at work are written, and the run ends as usual. The test
// holds the locks of the first saves, as another copy of the game would, so that the saving
// is still at work when the signal comes however fast the machine writes; those saves wait
// for the other copy, and the signal ends their wait too (it took up to 30 s).
TEST(EngineEnding, AStopSignalWhileAnEndedGamesSavesAreWrittenEndsTheSaving) {
  constexpr int kSaves = 4000;
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Many";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]}])";
  game.scripts = {{"main", R"(
    function Self:Update()
      for i = 1, )" + std::to_string(kSaves) + R"( do startDataSave('name' .. i, 'save', {best = i}) end
      -- The game has ended once endGame returns: a signal sent on the line after it
      -- cannot come while the game still runs.
      endGame()
      print("queued")
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  const fs::path dataHome = folder.path() / "held-data", saves = dataHome / "Quorvantis" / "Many";
  run.env["XDG_DATA_HOME"] = dataHome.string();
  // One held lock for each of the engine's save workers (it runs up to four).
  const HeldLocks held(saves, {"name1", "name2", "name3", "name4"});
  bool sent = false;
  run.alongside = [&](const std::string& output, int pid) {
    if (sent || output.find("queued\n") == std::string::npos) return;
    sent = true;
    kill(pid, SIGINT);
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(sent) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("did not stop when asked to")) << result.output;
  EXPECT_TRUE(result.contains("WARNING: A stop signal ended the saving: ")) << result.output;
  EXPECT_FALSE(result.contains("another process kept it for")) << "a save waited out the lock\n" << result.output;
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(result.hasLine("ERROR: Could not lock '" + (saves / ("name" + std::to_string(i) + ".qvsl")).string() +
                               "': another process keeps it, and the engine is ending"))
        << i << "\n" << result.output;
  int written = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(saves, error)) {
    EXPECT_NE(entry.path().extension(), ".qvst") << "a save was cut off: " << entry.path();
    written += entry.path().extension() == ".qvs";
  }
  EXPECT_LT(written, kSaves);
}

// A stop request often comes as two signals a moment apart (GNU timeout signals the engine
// and then its group). When it comes while an ended game's saves are being written, after
// a first request that ended the game, its first signal cuts the saving short and its
// second is the same request: the run still ends as usual. The saves wait for locks the
// test holds, so the saving is still at work, however fast the machine, until the signals.
TEST(EngineEnding, TwoSignalsThatCutAnEndedGamesSavingShortEndTheRunAsOne) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Cut";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]}])";
  game.scripts = {{"main", R"(
    function Self:Update()
      if not self.said then self.said = true print("running") end
    end
    function Self:Deactivated()
      for i = 1, 200 do startDataSave('name' .. i, 'save', {best = i}) end
      print("queued")
    end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  const fs::path dataHome = folder.path() / "held-data", saves = dataHome / "Quorvantis" / "Cut";
  run.env["XDG_DATA_HOME"] = dataHome.string();
  const HeldLocks held(saves, {"name1", "name2", "name3", "name4"});
  int sent = 0;
  Clock::time_point queued{};
  run.alongside = [&](const std::string& output, int pid) {
    if (sent == 0 && output.find("running\n") != std::string::npos) {
      kill(pid, SIGTERM);
      sent = 1;
    } else if (sent == 1 && output.find("queued\n") != std::string::npos) {
      queued = Clock::now();
      sent = 2;
    } else if (sent == 2 && Clock::now() - queued > qv::kSecondStopSignalDelay + 7s) {
      // Long past the first request's window, and past the shutdown's way to the saving
      // (the locks keep that at work for 30 s).
      sendAsOneRequest(pid, SIGTERM);
      sent = 3;
    }
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(sent, 3) << result.output;
  qvtest::expectEndedAsUsual(result);
  EXPECT_TRUE(result.contains("WARNING: A stop signal ended the saving: ")) << result.output;
  EXPECT_FALSE(result.contains("another process kept it for")) << result.output;
}

// SIGHUP (the terminal the game was started from closed, an ssh session dropped) is a stop
// request as SIGTERM is, at every phase of a run: the start, the game, a script that never
// returns and catches its interruption (a second one ends it), and the saves of a game that has ended (one name saved
// on every step, the usual autosave). It ended the process at once (status 129).
TEST(EngineEnding, SighupIsAStopRequestAtEveryPhase) {
  struct Phase {
    const char* what;
    const char* script;
    const char* sendOn;  // the line after which the first SIGHUP goes
    bool second;         // a second SIGHUP once the first has had its time
    int exitCode;
    const char* line;  // a line the run must print
  };
  const Phase phases[] = {
      {"the start", "function Self:Update() print('stepped') end\n", "| Quorvantis Engine", false, 0, nullptr},
      {"the game",
       "function Self:Update() if not self.said then self.said = true print('running') end end\n"
       "function Self:Deactivated() print('deactivated') end\n",
       "running\n", false, 0, "deactivated"},
      {"a script that never returns",
       "function Self:Update() print('looping') while true do pcall(function() while true do end end) end end\n",
       "looping\n",
       true, 1, "ERROR: The game did not stop when asked to; Quorvantis ends at once."},
      {"the saves of an ended game",
       "function Self:Update()\n"
       "  self.steps = (self.steps or 0) + 1\n"
       "  startDataSave('autosave', 'save', {best = self.steps})\n"
       "  if self.steps == 20 then endGame() print('ended') end\n"
       "end\n",
       "ended\n", false, 0, nullptr},
  };
  for (const Phase& phase : phases) {
    qvtest::TempFolder folder;
    qvtest::PackedGame game;
    game.codename = "Hangup";
    game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
        {"name": "best", "type": "i32", "default": 0}]}]}])";
    game.scripts = {{"main", phase.script}};
    qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
    int sent = 0;
    Clock::time_point firstTaken{};
    run.alongside = [&](const std::string& output, int pid) {
      if (sent == 0 && output.find(phase.sendOn) != std::string::npos) {
        kill(pid, SIGHUP);
        sent = 1;
      } else if (phase.second && sent == 1 && firstTaken == Clock::time_point{}) {
        if (signalsTaken(pid)) firstTaken = Clock::now();
      } else if (phase.second && sent == 1 && Clock::now() - firstTaken > qv::kSecondStopSignalDelay + 1s) {
        kill(pid, SIGHUP);
        sent = 2;
      }
    };
    const qvtest::EngineResult result = qvtest::runEngine(run);
    ASSERT_FALSE(result.timedOut) << phase.what << "\n" << result.output;
    ASSERT_EQ(sent, phase.second ? 2 : 1) << phase.what << "\n" << result.output;
    EXPECT_EQ(result.signal, 0) << phase.what << "\n" << result.output;
    EXPECT_EQ(result.exitCode, phase.exitCode) << phase.what << "\n" << result.output;
    if (phase.exitCode == 0) {
      EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << phase.what << "\n" << result.output;
    }
    if (phase.line) {
      EXPECT_TRUE(result.hasLine(phase.line)) << phase.what << "\n" << result.output;
    }
  }
}

// Under nohup the engine starts with SIGHUP ignored, and it stays ignored: closing the
// terminal must not end the game. A SIGHUP answered as a stop would end the game within a
// step; the game here goes on stepping after the signal was sent and taken, for as long as
// the test lets it, and ends when the test closes its window.
TEST(EngineEnding, SighupIgnoredAtTheStartIsNoStopRequest) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Nohup";
  game.scripts = {{"main",
                   "function Self:Update()\n"
                   "  self.steps = (self.steps or 0) + 1\n"
                   "  if self.steps == 1 then setCaption('Nohup under test') print('running') end\n"
                   "  if self.steps % 10 == 0 then print('still running') end\n"
                   "end\n"
                   "function Self:Deactivated() print('deactivated') end\n"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  bool sent = false, closed = false;
  size_t takenAt = std::string::npos;  // the output's length when the signal was seen taken
  run.alongside = [&](const std::string& output, int pid) {
    if (!sent && output.find("running\n") != std::string::npos) {
      kill(pid, SIGHUP);
      sent = true;
    } else if (sent && takenAt == std::string::npos) {
      if (signalsTaken(pid)) takenAt = output.size();
    } else if (sent && !closed) {
      // Three steps of ten after the signal was taken, the game still runs.
      size_t later = 0;
      for (size_t at = output.find("still running\n", takenAt); at != std::string::npos;
           at = output.find("still running\n", at + 1))
        ++later;
      if (later >= 3) closed = qvtest::closeWindowTitled(qvtest::sharedDisplay(), "Nohup under test");
    }
  };
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  sigaction(SIGHUP, &previous, nullptr);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(sent) << result.output;
  EXPECT_TRUE(closed) << "the game ended before the test closed its window: the SIGHUP ended it\n" << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("deactivated")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

// Output piped to a reader that goes away before the end (a terminal closed under
// `| tee`, `| head`, a launcher that quits first): the next line the engine wrote raised
// SIGPIPE, and the process died before the save the game makes as it ends. It ends as
// with a file as its output: status 0 and the save on disk.
TEST(EngineEnding, AnOutputReaderThatGoesAwayKeepsTheEndOfRunSave) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Piped";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]}])";
  game.scripts = {{"main",
                   "function Self:Update() if not self.said then self.said = true print('running') end end\n"
                   "function Self:Deactivated()\n"
                   "  print('deactivated')\n"
                   "  startDataSave('progress', 'save', {best = 7})\n"
                   "  print('saving')\n"
                   "end\n"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.whileRunning = qvtest::interruptOnceSeen("running\n");
  run.outputReaderLeaves = true;
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const fs::path save = result.dataHome / "Quorvantis" / "Piped" / "progress.qvs";
  ASSERT_TRUE(fs::exists(save)) << result.output;
  // best is the first field after the names "save" and "v1" (2 + 4 + 2 + 2 bytes).
  const std::string bytes = qvtest::readFile(save);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes[10], 7);
}

// A test process that a script started in the background ignores SIGINT, and the ignored
// disposition would pass to the engine through exec: the engine keeps a stop signal that
// was ignored when it started, so the interrupt that ends a run here would never arrive
// and the run would end only at its time limit. The harness starts the engine as a
// terminal would, whatever the test process inherited.
TEST(EngineEnding, TheInterruptEndsARunStartedByATestProcessThatIgnoresIt) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Idle";
  game.scripts = {{"main", "function Self:Update() if not self.said then self.said = true print('idling') end end\n"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.whileRunning = qvtest::interruptOnceSeen("idling\n");
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  sigaction(SIGINT, &previous, nullptr);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

// The processes the process `pid` has started and not yet waited for.
std::vector<int> childrenOf(int pid) {
  std::vector<int> children;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream list(task.path() / "children");
    int child = 0;
    while (list >> child) children.push_back(child);
  }
  return children;
}

// The audio error box holds the start-up worker, and the main thread waits for the worker.
// SDL shows the box from a process of its own, which may never get its window up (it can
// hang on a lock another thread held when it was forked): whether the box is on the screen
// or not, a stop signal closes it and the start ends as after a user closed it.
TEST(EngineEnding, AStopSignalClosesAShownMessageBoxAndTheRunEnds) {
  if (!fs::exists("/usr/share/fonts/X11/misc/fonts.dir"))
    GTEST_SKIP() << "SDL's message boxes need the X server's fonts (xfonts-base)";
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Boxed";
  game.scripts = {{"main", "function Self:Update() warn('game ran') endGame() end\n"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.env["ALSOFT_DRIVERS"] = "nothing-here";
  run.env["QV_MESSAGE_BOX"] = "";  // a real box on the display
  std::vector<int> boxProcesses;
  run.alongside = [&](const std::string& output, int pid) {
    if (!boxProcesses.empty() || output.find("ERROR: Missing required audio device.") == std::string::npos) return;
    boxProcesses = childrenOf(pid);
    if (!boxProcesses.empty()) kill(pid, SIGTERM);
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_FALSE(boxProcesses.empty()) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  EXPECT_FALSE(result.contains("game ran")) << result.output;
  // Nothing of the box is left: its process was ended and waited for.
  for (int box : boxProcesses) EXPECT_TRUE(processGone(box)) << "box process " << box << " still there";
}

// The X server killed under a running game that saves on every step: one ERROR names the
// display, the process ends with status 1 (not in std::terminate), and the save being
// written when the display went leaves the saved file whole.
TEST(EngineEnding, LosingTheXDisplayEndsTheRunWithOneErrorAndWholeSaves) {
  qvtest::TempFolder folder;
  const fs::path dataHome = folder.path() / "data";
  qvtest::PackedGame game;
  game.codename = "Lost";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [{"name": "bag", "type": "table"}]}]}])";
  game.scripts = {{"main", R"(
    function Self:Activated()
      self.bag = {}
      for i = 1, 20000 do self.bag[i] = "entry " .. i end
    end
    function Self:Update()
      local save = startDataSave('slot', 'save', {bag = self.bag})
      self.first = self.first or save
      if not self.told and rawget(self.first, 'D_').done then
        self.told = true
        print("first save written")
      end
    end
  )"}};
  qvtest::XServer server;
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.xDisplay = server.display();
  run.env["XDG_DATA_HOME"] = dataHome.string();
  bool killed = false;
  run.alongside = [&](const std::string& output, int) {
    if (!killed && output.find("first save written\n") != std::string::npos) {
      server.kill();
      killed = true;
    }
  };
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_TRUE(killed) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_TRUE(result.hasLine("ERROR: Lost the X display " + server.display() + "; the run ends.")) << result.output;
  EXPECT_EQ(qvtest::linesWith(result, "X display"), 1) << result.output;
  EXPECT_FALSE(result.contains("terminate called")) << result.output;
  EXPECT_FALSE(result.contains("X connection to")) << result.output;

  // Every complete save holds the same bytes: a current file beside its backup equals it.
  const fs::path saves = dataHome / "Quorvantis" / "Lost";
  ASSERT_TRUE(fs::exists(saves / "slot.qvs") || fs::exists(saves / "slot.qvsb")) << result.output;
  if (fs::exists(saves / "slot.qvs") && fs::exists(saves / "slot.qvsb")) {
    EXPECT_EQ(qvtest::readFile(saves / "slot.qvs"), qvtest::readFile(saves / "slot.qvsb"));
  }

  // And the game loads it whole on its next run.
  game.scripts = {{"main", R"(
    function Self:Update()
      self.load = self.load or startDataLoad('slot', 'save')
      if rawget(self.load, 'D_').done then
        print("load " .. tostring(self.load.success) .. " " .. #self.load.data.bag .. " " .. self.load.data.bag[20000])
        endGame()
      end
    end
  )"}};
  qvtest::EngineRun again = qvtest::packedGameRun(folder, game);
  again.env["XDG_DATA_HOME"] = dataHome.string();
  qvtest::EngineResult loaded = qvtest::runEngine(again);
  ASSERT_FALSE(loaded.timedOut) << loaded.output;
  EXPECT_TRUE(loaded.hasLine("load true 20000 entry 20000")) << loaded.output;
  EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
}

}  // namespace

namespace {

// A game ended by SIGINT as it opens a big map (three layers of 300 x 170 tiles of 32 x 32
// pixels, dozens of chunk pieces): the game ends at once, both saves are queued, and the
// shutdown waits for the map's pieces. The engine the test runs holds the map's tileset
// until the drain is cut, so the shutdown waits in the drain with pieces started on every
// loader thread (each waits for its map) until the second signal, whatever the machine's
// speed. A second SIGINT, long enough after the first to be a request of its own, cuts
// that wait short: no piece renders after it (the ones started included), and the run
// ends with its closing line and status 0, the saves written. "The game did not stop" is
// kept for a game thread that really did not stop.
TEST(EngineEnding, ASecondStopSignalCutsAShutdownThatWaitsForABigMap) {
  constexpr int kColumns = 300, kRows = 170;
  std::string ground;
  for (int i = 0; i < kColumns * kRows; ++i) ground += i ? ",1" : "1";
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "BigWait";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]}])";
  std::vector<uint8_t> tile(32 * 32 * 4, 200);
  qvtest::writePng(folder.path() / "packed-game/tile.png", 32, 32, tile);
  game.otherKinds = R"("Image": {"folder": "images", "resources": [{"name": "tile.png", "source": "tile.png"}]},
    "Map": {"folder": "maps", "resources": [{"name": "big", "source": "big.tmj"}], "names": {"big": "big"}})";
  const std::string layer = R"({"type": "tilelayer", "width": 300, "height": 170, "data": [)" + ground + "]}";
  game.sources = {{"big.tmj", R"({"orientation": "orthogonal", "width": 300, "height": 170, "tilewidth": 32,
    "tileheight": 32, "tilesets": [{"firstgid": 1, "name": "tiles", "image": "tile.png", "imagewidth": 32,
    "imageheight": 32, "tilewidth": 32, "tileheight": 32, "columns": 1, "tilecount": 1}],
    "layers": [)" + layer + "," + layer + "," + layer + "]}"}};
  game.scripts = {{"main", R"(
function Self:Update()
  self.steps = (self.steps or 0) + 1
  if self.steps == 5 then
    self.map = openResource("Map", "big")
    startDataSave('before', 'save', {best = 1})
    print("opening")
  end
end
function Self:Deactivated()
  startDataSave('quit', 'save', {best = 2})
  print("deactivated")
end
)"}};
  const std::filesystem::path archive = qvtest::packGame(folder, game);
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni(game.codename));
  int sent = 0;
  Clock::time_point firstTaken{};
  std::string beforeSecond;
  Clock::time_point secondSent{};
  Clock::duration closedAfter{};
  run.alongside = [&](const std::string& output, int pid) {
    if (sent == 0 && output.find("opening\n") != std::string::npos &&
        output.find("NOTE: a Tileset load waits for the drain's cut") != std::string::npos) {
      kill(pid, SIGINT);
      sent = 1;
    } else if (sent == 1 && firstTaken == Clock::time_point{}) {
      if (signalsTaken(pid)) firstTaken = Clock::now();
    } else if (sent == 1 && output.find("deactivated\n") != std::string::npos &&
               Clock::now() - firstTaken > qv::kSecondStopSignalDelay + 500ms) {
      beforeSecond = output;
      kill(pid, SIGINT);
      secondSent = Clock::now();
      sent = 2;
    } else if (sent == 2 && closedAfter == Clock::duration{} &&
               output.find("Quorvantis has completed.") != std::string::npos) {
      closedAfter = Clock::now() - secondSent;
    }
  };
  const qvtest::EngineResult result = qvtest::runEngine(run, QV_LATCHED_TILESET_ENGINE);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(sent, 2) << "the shutdown was over before the second signal\n" << result.output;
  ASSERT_EQ(beforeSecond.find("Quorvantis has completed."), std::string::npos)
      << "the shutdown was over before the second signal\n" << result.output;
  EXPECT_FALSE(result.contains("NOTE: a chunk piece rendered after the drain was cut")) << result.output;
  // The loads the cut failed (the tileset's, for want of its image) fail with no word: their
  // files are there.
  EXPECT_FALSE(result.contains("No game archive holds")) << result.output;
  EXPECT_FALSE(result.contains("Impossible fail R")) << result.output;
  std::printf("the closing line came %.1f s after the second signal\n",
              std::chrono::duration<double>(closedAfter).count());
  qvtest::expectEndedAsUsual(result);
  qvtest::expectSavesWritten(result, "BigWait", {"before", "quit"});
}

}  // namespace
