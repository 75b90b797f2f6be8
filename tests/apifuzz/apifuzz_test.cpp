// The API fuzzer's own checks: its call sequences read back as written, the faults it
// was made for replay cleanly once mended, and it finds a fault planted on purpose.
#include <gtest/gtest.h>

#include "call_sequence.h"
#include "findings.h"
#include "fixture_game.h"
#include "fuzz_driver.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

qvfuzz::DriverSettings driverSettings(const fs::path& engine) {
  qvfuzz::DriverSettings settings;
  settings.engine = engine;
  settings.note = [](const std::string& text) { std::printf("qv_apifuzz: %s\n", text.c_str()); };
  return settings;
}

TEST(ApiFuzzCallSequence, AReplayFileReadsBackAsWrittenAndARunsOutputGivesItsCalls) {
  const std::string output =
      "banner\nQVF: 3 globals\nQVF> U\nQVF>  G(1,\"makeCanvas\",16,16)\nWARNING: x\nQVF>  K(2,1,1)\n"
      "QVF> D\nQVF> U\nQVF>  G(3,\"drawCanvas\",R(2,1))\n";
  qvfuzz::CallSequence sequence = qvfuzz::parseRunOutput(output);
  ASSERT_EQ(sequence.steps.size(), 3u);
  EXPECT_EQ(sequence.steps[0].calls, (std::vector<std::string>{"G(1,\"makeCanvas\",16,16)", "K(2,1,1)"}));
  EXPECT_EQ(sequence.steps[1].phase, 'D');
  EXPECT_TRUE(sequence.steps[1].calls.empty());
  EXPECT_EQ(sequence.steps[2].calls, (std::vector<std::string>{"G(3,\"drawCanvas\",R(2,1))"}));

  sequence.fixture = "cut-shaper";
  sequence.comments = {"Found with seed 7."};
  qvfuzz::CallSequence read;
  ASSERT_TRUE(qvfuzz::readReplay(qvfuzz::writeReplay(sequence), read));
  EXPECT_EQ(read.fixture, "cut-shaper");
  EXPECT_EQ(read.comments, sequence.comments);
  ASSERT_EQ(read.steps.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(read.steps[s].phase, sequence.steps[s].phase);
    EXPECT_EQ(read.steps[s].calls, sequence.steps[s].calls);
  }

  // Dropping calls keeps every step, so the calls that remain run in the same frames.
  const qvfuzz::CallSequence kept = qvfuzz::keepCalls(sequence, {{2, 0}});
  ASSERT_EQ(kept.steps.size(), 3u);
  EXPECT_EQ(kept.callCount(), 1u);
  EXPECT_FALSE(qvfuzz::readReplay("step(\"U\", function()\n  C()\n", read)) << "a step left open";
  EXPECT_FALSE(qvfuzz::readReplay("print(1)\n", read));
}

TEST(ApiFuzzCallSequence, ASpirvModuleIsCutAtAnInstructionBoundaryPastItsHalf) {
  // Header (5 words), then instructions of 2, 3, 2 and 4 words: 16 words, half is 8.
  std::vector<uint32_t> words = {0x07230203u, 0x10000, 0, 8, 0, 2u << 16, 1, 3u << 16, 1, 2, 2u << 16, 1,
                                 4u << 16, 1, 2, 3};
  const std::string module(reinterpret_cast<const char*>(words.data()), words.size() * 4);
  EXPECT_EQ(qvfuzz::cutSpirvInHalf(module).size(), 10u * 4) << "5 + 2 + 3 words: the first boundary past 8";
}

// The faults the fuzzer was made after, replayed on the shipping engine. A replay
// passes when the engine runs every step and ends cleanly with no sanitizer report and
// no validation-layer message.
struct ReplayCase {
  const char* file;
};
void PrintTo(const ReplayCase& replay, std::ostream* out) { *out << replay.file; }

class ApiFuzzReplay : public testing::TestWithParam<ReplayCase> {};

TEST_P(ApiFuzzReplay, RunsToItsEndWithoutAFinding) {
  qvfuzz::CallSequence sequence;
  const fs::path file = qvtest::sourceRoot() / "tests/apifuzz/replays" / GetParam().file;
  ASSERT_TRUE(qvfuzz::readReplay(qvtest::readFile(file), sequence)) << file;
  const qvfuzz::RunReport report = qvfuzz::runReplay(driverSettings(qvtest::engineBinary()), sequence);
  EXPECT_FALSE(report.finding) << report.finding->kind << ": " << report.finding->evidence << "\n"
                               << report.result.output;
  EXPECT_TRUE(report.result.hasLine("QVF: replay done")) << report.result.output;
}

std::string replayName(const testing::TestParamInfo<ReplayCase>& info) {
  std::string name = fs::path(info.param.file).stem().string();
  for (char& c : name)
    if (c == '_') c = 'X';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Mended, ApiFuzzReplay,
                         testing::Values(ReplayCase{"canvas_after_finaliser.lua"}, ReplayCase{"cut_short_shaper.lua"},
                                         ReplayCase{"transform_many_ports.lua"}, ReplayCase{"audio_after_finaliser.lua"},
                                         ReplayCase{"game_canvas_freed_under_rotate.lua"},
                                         ReplayCase{"stepping_blob_deactivated.lua"},
                                         ReplayCase{"draw_state_before_first_frame.lua"},
                                         ReplayCase{"canvas_pushed_while_closing.lua"},
                                         ReplayCase{"body_without_finaliser.lua"},
                                         ReplayCase{"text_without_finaliser.lua"},
                                         ReplayCase{"lore_reader_made_while_closing.lua"},
                                         ReplayCase{"canvas_made_while_closing.lua"},
                                         ReplayCase{"half_a_million_results.lua"}),
                         replayName);

// The planted build's plantedHang never returns and keeps the game thread from the quit
// that the driver's interrupt asks for: the run is a hang, and the last call printed is
// the one that hung. Its bound is short (the wait starts at the first step, so the
// engine's start is not in it) and it is the only function fuzzed.
TEST(ApiFuzzDriver, FindsAPlantedHangAndNamesTheCallThatHung) {
  qvfuzz::DriverSettings settings = driverSettings(QV_APIFUZZ_PLANTED_ENGINE);
  settings.hangSeconds = 15;
  settings.steps = 3;
  settings.focus = {"^plantedHang"};
  const qvfuzz::RunReport run = qvfuzz::runSeed(settings, 1);
  ASSERT_TRUE(run.finding) << run.result.output;
  EXPECT_EQ(run.finding->kind, "hang") << run.finding->evidence << "\n" << run.result.output;
  ASSERT_FALSE(run.calls.steps.empty());
  ASSERT_FALSE(run.calls.steps.back().calls.empty());
  EXPECT_NE(run.calls.steps.back().calls.back().find("\"plantedHang\""), std::string::npos);
}

// The planted build's plantedLuaHang loops in Lua for ever. The engine interrupts it once
// the driver asks the stalled run to end, and would then end as usual, status 0 with its
// closing line: the interruption's warning, at the planted chunk's line, shows the hang
// whatever the batch's later calls do.
TEST(ApiFuzzDriver, FindsAPlantedLuaHangByTheLineTheEngineInterrupted) {
  qvfuzz::DriverSettings settings = driverSettings(QV_APIFUZZ_PLANTED_ENGINE);
  settings.hangSeconds = 15;
  settings.steps = 3;
  settings.callsPerStep = 2;
  settings.focus = {"^plantedLuaHang"};
  const qvfuzz::RunReport run = qvfuzz::runSeed(settings, 1);
  ASSERT_TRUE(run.finding) << run.result.output;
  EXPECT_EQ(run.finding->kind, "hang") << run.finding->evidence << "\n" << run.result.output;
  EXPECT_EQ(run.finding->evidence.rfind("WARNING: [planted]:2: ", 0), 0u) << run.finding->evidence;
  EXPECT_TRUE(run.result.contains("\"plantedLuaHang\"")) << run.result.output;
}

// A run the driver had to stop is a hang unless it printed the line of its last step,
// however cleanly the engine ended after the stop (a step that stalled in Lua the engine
// ended without a word); a run that was not stopped, or got there, is none.
TEST(ApiFuzzDriver, ARunStoppedBeforeItsLastStepIsAHang) {
  qvtest::EngineResult ended;
  ended.exitCode = 0;
  ended.lines = {"QVF> U", "QVF>  G(1,\"openResource\",\"Image\",\"gem.png\")", "QVF>  G(2,\"stall\")",
                 "Quorvantis has completed."};
  const std::optional<qvfuzz::Finding> stalled = qvfuzz::findingOf(ended, true, "QVF: all steps made");
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->kind, "hang");
  EXPECT_NE(stalled->evidence.find("G(2,\"stall\")"), std::string::npos) << stalled->evidence;
  EXPECT_FALSE(qvfuzz::findingOf(ended, false, "QVF: all steps made")) << "not stopped: the game ended itself";
  ended.lines.insert(ended.lines.end() - 1, "QVF: all steps made");
  EXPECT_FALSE(qvfuzz::findingOf(ended, true, "QVF: all steps made")) << "stopped while it exited slowly";
}

// The planted build's plantedFault reads the byte after its string argument. A fixed
// seed finds it among the pure math globals (the focus keeps faults of other families
// out of this check) and the shrunk sequence replays the same report.
TEST(ApiFuzzDriver, FindsAPlantedFaultAndShrinksItToTheCallThatMakesIt) {
  if (!kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "the planted read past a string is reported only by AddressSanitizer, "
                    "which this build does not have";
  }
  qvfuzz::DriverSettings settings = driverSettings(QV_APIFUZZ_PLANTED_ENGINE);
  settings.minimiseRuns = 4;
  settings.focus = {"^plantedFault", "Angle", "Distance", "^clip", "^normalize"};
  const qvfuzz::RunReport run = qvfuzz::runSeed(settings, 1);
  ASSERT_TRUE(run.finding) << run.result.output;
  EXPECT_EQ(run.finding->kind, "AddressSanitizer: heap-buffer-overflow") << run.finding->evidence;
  ASSERT_FALSE(run.calls.steps.empty());
  ASSERT_FALSE(run.calls.steps.back().calls.empty());
  EXPECT_NE(run.calls.steps.back().calls.back().find("\"plantedFault\""), std::string::npos)
      << "the last call printed is the one that read past its argument";

  const qvfuzz::CallSequence smallest = qvfuzz::minimise(settings, run.calls, *run.finding);
  ASSERT_EQ(smallest.callCount(), 1u);
  const qvfuzz::RunReport replayed = qvfuzz::runReplay(settings, smallest);
  ASSERT_TRUE(replayed.finding);
  EXPECT_EQ(replayed.finding->kind, run.finding->kind);
}

}  // namespace
