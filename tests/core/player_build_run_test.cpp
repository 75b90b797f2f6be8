// The engine as players run it: optimised, without a sanitizer, linked with mimalloc.
// The test command builds that tree after this one's tests and runs these tests again
// with QV_PLAYER_ENGINE naming its executable; without it they are skipped.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;

fs::path playerEngine() {
  const char* path = std::getenv("QV_PLAYER_ENGINE");
  return path ? fs::path(path) : fs::path();
}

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

// Memory runs out while a script saves: the save's copy of a 256 MB text cannot be made.
// The game holds the text, then hoards 32 MB a step; once it says "ready" the test caps
// the engine's address space 512 MB above what it has, so a few steps later the hoard
// fails, is topped up in smaller pieces to 4 MB of the cap, and the save is asked for.
// mimalloc's own operator new ended the process there (SIGABRT, nothing in the log); the
// engine's reports "OOM" and the request says oom, the hoard is let go, a small save
// works, and the game ends as usual.
TEST(PlayerBuildRun, MemoryRunningOutWhileSavingIsReportedAndTheGameEndsCleanly) {
  const fs::path engine = playerEngine();
  if (engine.empty()) GTEST_SKIP() << "QV_PLAYER_ENGINE is not set";
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Hoarder";
  game.scriptFolder = "scripts";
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
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  bool capped = false;
  run.alongside = [&capped](const std::string& output, int pid) {
    if (capped || output.find("WARNING: ready") == std::string::npos) return;
    const unsigned long long now = addressSpaceOf(pid);
    ASSERT_GT(now, 0u);
    const rlimit limit{now + (512ull << 20), now + (512ull << 20)};
    ASSERT_EQ(prlimit(pid, RLIMIT_AS, &limit, nullptr), 0);
    capped = true;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run, engine);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.signal, 0) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(capped);
  EXPECT_TRUE(result.hasLine("ERROR: OOM")) << result.output;
  EXPECT_TRUE(result.hasLine("big save: oom true")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: small save true")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
}

}  // namespace
