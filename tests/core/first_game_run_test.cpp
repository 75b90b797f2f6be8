// The tutorial's game in docs/first-game/, packed by qvpack and run as docs/first-game.md
// tells: its hero and its score line show in the window, and the best score it saves is
// read back by the next run.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/pack_run.h"
#include "support/packed_game.h"
#include "support/x11_client.h"

namespace {
namespace fs = std::filesystem;

// The 320 x 180 game is upscaled twice into the 640 x 360 window.
constexpr int kScale = 2;

struct Seen {
  std::size_t hero = 0, label = 0;
};

// Pixels of the gem picture (gold and orange, far from the dark blue background) on the
// ground line, and white text pixels of the score line in the top left corner.
Seen look(const qvtest::WindowPicture& p) {
  Seen seen;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned c = p.fromBottom(x, y);
      const int r = int(c >> 16), g = int(c >> 8 & 0xFF), b = int(c & 0xFF);
      const int gx = x / kScale, gy = y / kScale;
      if (gy >= 18 && gy < 60 && r > 180 && b < 100) ++seen.hero;
      if (gy >= 160 && gx < 120 && r > 200 && g > 200 && b > 200) ++seen.label;
    }
  return seen;
}

qvtest::EngineResult runFirstGame(const fs::path& archive, const fs::path& dataHome, const std::string& until,
                                  Seen* seen) {
  qvtest::EngineRun run =
      qvtest::gameArchiveRun(archive, qvtest::readFile(qvtest::sourceRoot() / "docs/first-game/Quorvantis.ini"));
  run.env["XDG_DATA_HOME"] = dataHome.string();
  run.whileRunning = [&](const std::string& output) {
    if (output.find(until) == std::string::npos) return false;
    const qvtest::WindowPicture picture = qvtest::windowPicture(qvtest::sharedDisplay(), "First Game");
    if (picture.pixels.empty()) return false;
    *seen = look(picture);
    return seen->hero >= 20 && seen->label >= 20;
  };
  return qvtest::runEngine(run);
}

TEST(FirstGameRun, ThePageQuotesTheGamesFilesAsTheyAre) {
  const fs::path game = qvtest::sourceRoot() / "docs/first-game";
  const std::string page = qvtest::readFile(qvtest::sourceRoot() / "docs/first-game.md");
  for (const char* file : {"game.json", "Quorvantis.ini", "scripts/main.lua"})
    EXPECT_NE(page.find(qvtest::readFile(game / file)), std::string::npos) << file << " differs from the page";
}

TEST(FirstGameRun, TheTutorialsGameDrawsItsHeroAndKeepsItsBestScore) {
  qvtest::TempFolder folder;
  const fs::path out = folder.path() / "out";
  const qvtest::PackResult packed =
      qvtest::runPack({"game", (qvtest::sourceRoot() / "docs/first-game").string(), out.string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  const fs::path dataHome = folder.path() / "data";
  fs::create_directories(dataHome);

  // The first run: nothing saved yet; the hero lands once, which is the best score.
  Seen first;
  const qvtest::EngineResult one = runFirstGame(out / "arch.qva", dataHome, "best score saved: 1", &first);
  EXPECT_EQ(one.exitCode, 0) << one.output;
  EXPECT_TRUE(one.hasLine("best score read: 0")) << one.output;
  EXPECT_TRUE(one.hasLine("best score saved: 1")) << one.output;
  EXPECT_GE(first.hero, 20u) << "the hero is not on the ground";
  EXPECT_GE(first.label, 20u) << "no score line in the top left corner";
  EXPECT_FALSE(one.contains("WARNING")) << one.output;

  // The second run reads the saved score before the hero lands.
  Seen second;
  const qvtest::EngineResult two = runFirstGame(out / "arch.qva", dataHome, "best score read: 1", &second);
  EXPECT_EQ(two.exitCode, 0) << two.output;
  EXPECT_TRUE(two.hasLine("best score read: 1")) << two.output;
  EXPECT_GE(second.hero, 20u);
}

}  // namespace
