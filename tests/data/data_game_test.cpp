// A game packed by qvpack saves and loads through the engine: results arrive through
// the script update hook, and saves queued as the game ends are still written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/pack_run.h"

namespace {
namespace fs = std::filesystem;

TEST(DataGame, ScriptsSaveLoadAndEndWithSavesStillWritten) {
  qvtest::TempFolder folder;
  const fs::path source = folder.path() / "game";
  qvtest::writeFile(source / "game.json", R"({"folder": "Saver", "title": "Saver", "author": "t",
    "year": "2026", "version": "1", "gameSize": [320, 180], "windowSize": [640, 360], "minSize": [0, 0],
    "maxSize": [-1, -1], "startScript": "main",
    "schemas": [{"name": "save", "versions": [{"name": "v2", "fields": [
      {"name": "best", "type": "i32", "default": 1}, {"name": "name", "type": "string", "default": "player"},
      {"name": "scores", "type": "i32", "list": true}, {"name": "bag", "type": "table"}]}]}],
    "kinds": {"Script": {"folder": "scripts", "resources": [{"name": "main", "source": "main.lua"}]}}})");
  // The load is waited for without reading a missing key, so its result can only have
  // come through the update hook's pump.
  qvtest::writeFile(source / "main.lua",
                    "function Self:Update()\n"
                    "  self.frames = (self.frames or 0) + 1\n"
                    "  if self.frames == 1 then\n"
                    "    local d = getDefaultData('save')\n"
                    "    d.best = 42; d.name = 'runner'; d.bag = {gold = 7}; d.scores = {5, 6}\n"
                    "    self.save = startDataSave('slot', 'save', d)\n"
                    "    self.load = startDataLoad('slot', 'save')\n"
                    "    self.absent = startDataLoad('absent', 'save')\n"
                    "  elseif not self.reported and rawget(self.load, 'D_').done then\n"
                    "    self.reported = true\n"
                    "    local l = self.load\n"
                    "    warn('load ' .. tostring(l.success) .. ' ' .. l.version .. ' ' .. l.data.best .. ' ' ..\n"
                    "         l.data.name .. ' ' .. l.data.bag.gold .. ' ' .. #l.data.scores)\n"
                    "    warn('save ' .. tostring(self.save.success) .. ' absent ' .. tostring(self.absent.missing))\n"
                    "    for i = 1, 3 do startDataSave('last', 'save', {best = i, scores = {}}) end\n"
                    "    startDataLoad('last', 'save')\n"
                    "    endGame()\n"
                    "  end\n"
                    "end\n");
  qvtest::PackResult packed = qvtest::runPack({"game", source.string(), (folder.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;

  qvtest::EngineRun run;
  run.display = true;
  run.timeoutSeconds = 60;
  run.copies["arch.qva"] = folder.path() / "out" / "arch.qva";
  run.files["Quorvantis.ini"] = "[project]\ncodename = Saver\n";
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: load true v2 42 runner 7 2")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: save true absent true")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;

  // The three saves queued in the last frame ran in order before the engine ended.
  const fs::path saves = result.dataHome / "Quorvantis" / "Saver";
  EXPECT_TRUE(fs::exists(saves / "slot.qvs"));
  ASSERT_TRUE(fs::exists(saves / "last.qvs")) << result.output;
  ASSERT_TRUE(fs::exists(saves / "last.qvsb"));
  const std::string last = qvtest::readFile(saves / "last.qvs");
  const std::string previous = qvtest::readFile(saves / "last.qvsb");
  // best is the first field after the names "save" and "v2" (2 + 4 + 2 + 2 bytes).
  ASSERT_GE(last.size(), 14u);
  EXPECT_EQ(last[10], 3);
  EXPECT_EQ(previous[10], 2);
  EXPECT_FALSE(fs::exists(saves / "last.qvst"));
}

}  // namespace
