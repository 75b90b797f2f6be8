// The engine as players run it: optimised, without a sanitizer, linked with mimalloc.
// The test command builds that tree after this one's tests and runs these tests again
// with QV_PLAYER_ENGINE naming its executable; without it they are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;


// The process's address space now, in bytes (VmSize), or 0.
unsigned long long addressSpaceOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      unsigned long long kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Caps the process's address space `room` bytes above what it has now.
void capAddressSpace(int pid, unsigned long long room) {
  const unsigned long long now = addressSpaceOf(pid);
  ASSERT_GT(now, 0u);
  const rlimit limit{now + room, now + room};
  ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
}

// The engine's save folder for `codename`: the run folder is its working folder's parent.
fs::path saveFolderOf(int pid, const std::string& codename) {
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd").parent_path() / "data" / "Quorvantis" / codename;
}

// Answers a script that waits for the test with startDataLoad('gate', 'save'): any file
// there reads as something other than missing.
void openGate(int pid, const std::string& codename) {
  const fs::path saves = saveFolderOf(pid, codename);
  fs::create_directories(saves);
  std::ofstream(saves / ".gate") << "not a save";
  fs::rename(saves / ".gate", saves / "gate.qvs");
}

// The script's side of the gate: `gate` is a local of the script, and the step returns
// until the test has answered.
constexpr const char* kWaitForGate =
    "  if gate == nil then gate = startDataLoad('gate', 'save') end\n"
    "  if not gate.done then return end\n"
    "  if gate.missing then gate = nil; return end\n";

// A game run on the players' build, skipped without it.
class PlayerBuildRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("QV_PLAYER_ENGINE");
    if (path == nullptr) GTEST_SKIP() << "QV_PLAYER_ENGINE is not set";
    engine_ = path;
    game.scriptFolder = "scripts";
  }

  // Runs `game`, with `alongside` called as the engine prints.
  qvtest::EngineResult run(std::function<void(const std::string& output, int pid)> alongside) {
    qvtest::EngineRun engineRun = qvtest::packedGameRun(folder_, game);
    engineRun.alongside = std::move(alongside);
    return qvtest::runEngine(engineRun, engine_);
  }

  // Runs `game` and, once it prints `line`, caps the engine's address space `room` bytes
  // above what it has and, with `gate`, answers the script's gate (kWaitForGate).
  qvtest::EngineResult runCappedAt(const std::string& line, unsigned long long room, bool gate) {
    bool capped = false;
    qvtest::EngineResult result = run([&](const std::string& output, int pid) {
      if (capped || output.find(line) == std::string::npos) return;
      capAddressSpace(pid, room);
      if (gate) openGate(pid, game.codename);
      capped = true;
    });
    EXPECT_TRUE(capped) << "the run never printed " << line << "\n" << result.output;
    return result;
  }

  // A run that ended by itself, as a game's end or a stop request ends it.
  static void expectCleanEnd(const qvtest::EngineResult& result) {
    EXPECT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.signal, 0) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  }

  qvtest::PackedGame game;

 private:
  fs::path engine_;
  qvtest::TempFolder folder_;
};

// Memory runs out while a script saves: the save's copy of a 256 MB text cannot be made.
// The game holds the text, then hoards 32 MB a step; once it says "ready" the test caps
// the engine's address space 512 MB above what it has, so a few steps later the hoard
// fails, is topped up in smaller pieces to 4 MB of the cap, and the save is asked for.
// mimalloc's own operator new ended the process there (SIGABRT, nothing in the log); the
// engine's reports "OOM" and the request says oom, the hoard is let go, a small save
// works, and the game ends as usual.
TEST_F(PlayerBuildRun, MemoryRunningOutWhileSavingIsReportedAndTheGameEndsCleanly) {
  game.codename = "Hoarder";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "text", "type": "string", "default": ""}]}]}])";
  game.scripts = {{"main",
                   "local hoard, text, piece = {}, nil, 32 << 20\n"
                   "local function grab(size) return pcall(function() hoard[#hoard + 1] = string.rep('x', size) end) end\n"
                   "function Self:Update()\n"
                   "  self.steps = (self.steps or 0) + 1\n"
                   "  if self.steps == 1 then text = string.rep('y', 256 << 20); warn('ready'); return end\n"
                   "  if self.small then\n"
                   "    if rawget(self.small, 'D_').done then warn('small save ' .. tostring(self.small.success)); endGame() end\n"
                   "    return\n"
                   "  end\n"
                   "  if #hoard * piece > (8 << 30) then warn('no limit'); endGame(); return end\n"
                   "  if grab(piece) then return end\n"
                   "  for _ = 1, 200 do if not grab(piece) then piece = piece // 2; if piece < (4 << 20) then break end end end\n"
                   "  local ok, request = pcall(startDataSave, 'slot', 'save', {text = text})\n"
                   "  local seen = ok and ('oom ' .. tostring(request.oom)) or ('error ' .. tostring(request))\n"
                   "  hoard, text = nil, nil\n"
                   "  collectgarbage()\n"
                   "  warn('big save: ' .. seen)\n"
                   "  self.small = startDataSave('slot', 'save', {text = 'small'})\n"
                   "end\n"}};
  const qvtest::EngineResult result = runCappedAt("WARNING: ready", 512ull << 20, false);
  expectCleanEnd(result);
  EXPECT_TRUE(result.hasLine("ERROR: OOM")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: big save: oom true")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: small save true")) << result.output;
}

// Memory runs out on the save workers. Set up while memory is plenty: a 40 MB save on disk
// and two worker threads. Then the test takes the lock of the name "slot" and caps the
// engine's address space 256 MB above what it has; in one step the script queues a small
// save of "slot" (which waits for the lock) and a 40 MB one behind it (its data copied by
// the game thread), hoards until even 1 MB fails and asks for the 40 MB save back, and the
// test lets the lock go: the worker must encode 40 MB, and another read 40 MB, with no memory left.
// Each fails on its own (missing and oom); the script lets its hoard go, and the next
// small save works or is out of memory in the same way. The workers' bad_alloc ended the
// process (SIGABRT, nothing in the log).
TEST_F(PlayerBuildRun, MemoryRunningOutOnTheSaveWorkersFailsThoseJobsAndTheGameGoesOn) {
  game.codename = "Workers";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "text", "type": "string", "default": ""}, {"name": "bag", "type": "table"}]}]}])";
  game.scripts = {{"main",
                   "local hoard, piece = {}, 32 << 20\n"
                   "local function grab(size) return pcall(function() hoard[#hoard + 1] = string.rep('x', size) end) end\n"
                   "local function result(r) return 'missing ' .. tostring(r.missing) .. ' oom ' .. tostring(r.oom) end\n"
                   "local phase, big, other, gate, first, encode, load, last = 'start'\n"
                   "function Self:Update()\n"
                   "  if phase == 'start' then\n"
                   "    big = startDataSave('big', 'save', {bag = {s = string.rep('z', 40 << 20)}})\n"
                   "    other = startDataLoad('none', 'save')\n"
                   "    phase = 'saving'\n"
                   "  elseif phase == 'saving' then\n"
                   "    if not (big.done and other.done) then return end\n"
                   "    if not big.success then warn('the big save failed'); endGame(); phase = 'over'; return end\n"
                   "    warn('lock it'); phase = 'gate'\n"
                   "  elseif phase == 'gate' then\n" +
                       std::string(kWaitForGate) +
                   // All in this one step: the first save waits for the test's lock with
                   // the engine's patience (30 s), which a round trip to the test here
                   // could outlast on a busy machine.
                   "    first = startDataSave('slot', 'save', {text = 'first'})\n"
                   "    encode = startDataSave('slot', 'save', {bag = {s = string.rep('z', 40 << 20)}})\n"
                   "    collectgarbage()\n"
                   "    while piece >= (1 << 20) do if not grab(piece) then piece = piece // 2 end end\n"
                   "    local ok, request = pcall(startDataLoad, 'big', 'save')\n"
                   "    if ok then load = request else warn('load not started: ' .. tostring(request)) end\n"
                   "    warn('hoarded'); phase = 'waiting'\n"
                   "  elseif phase == 'waiting' then\n"
                   "    if not (first.done and encode.done and (load == nil or load.done)) then return end\n"
                   "    warn('encoding: ' .. result(encode))\n"
                   "    if load then warn('loading: ' .. result(load)) end\n"
                   "    hoard = nil; collectgarbage()\n"
                   "    last = startDataSave('slot', 'save', {text = 'small'}); phase = 'last'\n"
                   "  elseif phase == 'last' then\n"
                   "    if not last.done then return end\n"
                   "    warn('small save: ' .. (last.success and 'success' or result(last)))\n"
                   "    endGame(); phase = 'over'\n"
                   "  end\n"
                   "end\n"}};
  int lockHandle = -1;
  bool gateOpen = false, released = false;
  const qvtest::EngineResult result = run([&](const std::string& output, int pid) {
    if (!gateOpen && output.find("WARNING: lock it") != std::string::npos) {
      capAddressSpace(pid, 256ull << 20);
      const fs::path saves = saveFolderOf(pid, game.codename);
      fs::create_directories(saves);
      lockHandle = ::open((saves / "slot.qvsl").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      ASSERT_GE(lockHandle, 0);
      ASSERT_EQ(::flock(lockHandle, LOCK_EX), 0);
      openGate(pid, game.codename);
      gateOpen = true;
    }
    if (gateOpen && !released && output.find("WARNING: hoarded") != std::string::npos) {
      ::close(lockHandle);
      lockHandle = -1;
      released = true;
    }
  });
  if (lockHandle >= 0) ::close(lockHandle);
  expectCleanEnd(result);
  EXPECT_TRUE(released) << result.output;
  EXPECT_TRUE(result.contains("encoding: missing true oom true")) << result.output;
  EXPECT_TRUE(result.contains("loading: missing true oom true")) << result.output;
  EXPECT_TRUE(result.contains("ERROR: OOM while saving 'slot.qvs'")) << result.output;
  EXPECT_TRUE(result.contains("ERROR: OOM while loading 'big.qvs'")) << result.output;
  EXPECT_TRUE(result.contains("small save: success") || result.contains("small save: missing true oom true"))
      << result.output;
}

// Memory runs out inside an engine function: makeText's copy of a 200 MB string, with
// the address space capped 64 MB above what the engine has. Inside pcall and inside a
// coroutine it is an ordinary error naming the line and the function, and the coroutine
// ends dead. Lua's C++ build took the bad_alloc for an error without a message: pcall gave
// false and a userdata, and the coroutine stayed "normal" for ever.
TEST_F(PlayerBuildRun, MemoryRunningOutInAnEngineFunctionIsAnErrorAtTheScriptsLine) {
  game.codename = "Texts";
  game.otherKinds =
      R"("Font": {"resources": [{"name": "Sans", "source": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}]})";
  game.scripts = {{"main",
                   // The test answers "cap it" with a file the script's load finds.
                   "--uses Font Sans\n"
                   "local font = _GETRHCD('Font', 'Sans')\n"
                   "local huge, gate\n"
                   "function Self:Update()\n"
                   "  if self.over then return end\n"
                   "  if huge == nil then huge = string.rep('x', 200 << 20); warn('cap it'); return end\n" +
                       std::string(kWaitForGate) +
                   "  local ok, e = pcall(makeText, font, huge)\n"
                   "  warn('pcall: ' .. tostring(ok) .. ' ' .. tostring(e))\n"
                   "  local co = coroutine.create(function() return makeText(font, huge) end)\n"
                   "  ok, e = coroutine.resume(co)\n"
                   "  warn('coroutine: ' .. tostring(ok) .. ' ' .. coroutine.status(co) .. ' ' .. tostring(e))\n"
                   "  huge = nil; collectgarbage()\n"
                   "  endGame(); self.over = true\n"
                   "end\n"}};
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": []}]}])";
  const qvtest::EngineResult result = runCappedAt("WARNING: cap it", 64ull << 20, true);
  expectCleanEnd(result);
  EXPECT_TRUE(result.contains("pcall: false [main]:10: makeText: not enough memory")) << result.output;
  EXPECT_TRUE(result.contains("coroutine: false dead [main]:12: makeText: not enough memory")) << result.output;
  EXPECT_FALSE(result.contains("attempt to")) << "no other error: " << result.output;
}

// The commonest memory to run out: a script's Update leaks small tables until Lua
// refuses, while it queues a save and a load every step and frames render. Once the game
// is going, the test caps the engine's address space 96 MB above what it has. The script's
// "not enough memory" is logged (building its line needed memory itself), and when the
// next step runs out too the game ends as a stop request ends it: the script's
// Deactivated lets the leak go and saves, and that save is on disk. The game thread's
// bad_alloc ended the process (SIGABRT, "terminate called after throwing an instance of
// 'std::bad_alloc'", the queued saves lost).
TEST_F(PlayerBuildRun, AScriptThatLeaksUntilMemoryRunsOutEndsTheGameCleanly) {
  game.codename = "Leaker";
  game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "text", "type": "string", "default": ""}, {"name": "bag", "type": "table"}]}]}])";
  game.scripts = {{"main",
                   "local hoard, gate, step = {}, nil, 0\n"
                   "function Self:Update()\n"
                   "  if step == 0 then warn('cap it') end\n"
                   "  step = step + 1\n" +
                       std::string(kWaitForGate) +
                       "  startDataSave('slot' .. step % 4, 'save', {text = string.rep('s', 4096), bag = {n = step}})\n"
                       "  startDataLoad('slot' .. (step + 1) % 4, 'save')\n"
                       "  for i = 1, 20000 do hoard[#hoard + 1] = {i, tostring(i)} end\n"
                       "end\n"
                       "function Self:Deactivated()\n"
                       "  hoard = nil; collectgarbage()\n"
                       "  startDataSave('final', 'save', {text = 'after ' .. step .. ' steps'})\n"
                       "end\n"}};
  const qvtest::EngineResult result = runCappedAt("WARNING: cap it", 96ull << 20, true);
  expectCleanEnd(result);
  EXPECT_TRUE(result.hasLine("WARNING: not enough memory")) << result.output;
  EXPECT_TRUE(result.contains("ERROR: Memory ran out again: the game ends as a stop request ends it")) << result.output;
  EXPECT_FALSE(result.contains("Lua panic")) << result.output;
  EXPECT_TRUE(fs::exists(result.dataHome / "Quorvantis" / game.codename / "final.qvs")) << result.output;
}

}  // namespace
