#include <gtest/gtest.h>

#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {

// The demo game's window is its 320 x 180 game image upscaled four times.
constexpr int kScale = 4;

// The pixels of the window in a game rectangle (x, y from the bottom left) that `pick`
// takes, as their window offsets.
template <class Pick>
std::vector<int> picked(const qvtest::WindowPicture& p, int x0, int y0, int x1, int y1, Pick&& pick) {
  std::vector<int> out;
  for (int y = y0 * kScale; y < y1 * kScale && y < p.height; ++y)
    for (int x = x0 * kScale; x < x1 * kScale && x < p.width; ++x) {
      const unsigned c = p.fromBottom(x, y);
      if (pick(int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF))) out.push_back(y * p.width + x);
    }
  return out;
}

// The title in gold in the top left corner, the step counter in white in the bottom left
// one; the counter's pixels change while the game runs.
std::vector<int> titlePixels(const qvtest::WindowPicture& p) {
  return picked(p, 0, 150, 160, 180, [](int r, int g, int b) { return r > 220 && g > 150 && g < 245 && b < 150; });
}
std::vector<int> counterPixels(const qvtest::WindowPicture& p) {
  return picked(p, 0, 0, 80, 20, [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; });
}

TEST(DemoCaptionsRun, TheTitleAndALiveStepCounterShowInDejaVuSans) {
  qvtest::EngineRun run = qvtest::demoGameRun();
  size_t titleSeen = 0;
  std::vector<int> firstCounter;
  bool counterChanged = false;
  run.whileRunning = [&](const std::string& output) {
    if (output.find("orbiters") == std::string::npos) return false;
    const qvtest::WindowPicture picture = qvtest::windowPicture(qvtest::sharedDisplay(), "Quorvantis Demo 1.0");
    if (picture.pixels.empty()) return false;
    const std::vector<int> title = titlePixels(picture), counter = counterPixels(picture);
    if (title.size() < 100 || counter.size() < 40) return false;
    titleSeen = title.size();
    if (firstCounter.empty()) firstCounter = counter;
    counterChanged = counter != firstCounter;
    return counterChanged;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_GE(titleSeen, 100u) << "no gold title in the top left corner";
  EXPECT_TRUE(counterChanged) << "the counter did not change: " << firstCounter.size() << " white pixels";
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace
