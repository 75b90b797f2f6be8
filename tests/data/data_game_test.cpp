// A game packed by qvpack saves and loads through the engine: results arrive through
// the script update hook, and saves queued as the game ends are still written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "data/data_file.h"
#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;

// The game "Saver" with `schema` as its one save schema and `script` as its start script.
qvtest::PackedGame saverGame(const std::string& schema, const std::string& script) {
  qvtest::PackedGame game;
  game.codename = "Saver";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [640, 360], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", script}};
  game.schemas = "[" + schema + "]";
  return game;
}

TEST(DataGame, ScriptsSaveLoadAndEndWithSavesStillWritten) {
  qvtest::TempFolder folder;
  // The load is waited for without reading a missing key, so its result can only have
  // come through the update hook's pump.
  const qvtest::PackedGame game = saverGame(R"({"name": "save", "versions": [{"name": "v2", "fields": [
      {"name": "best", "type": "i32", "default": 1}, {"name": "name", "type": "string", "default": "player"},
      {"name": "scores", "type": "i32", "list": true}, {"name": "bag", "type": "table"}]}]})",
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
  qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: load true v2 42 runner 7 2")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: save true absent true")) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;

  // The three saves queued in the last frame were written before the engine ended, the
  // newest last: the first at once, the third in place of the second when that was still
  // queued behind it.
  const fs::path saves = result.dataHome / "Quorvantis" / "Saver";
  EXPECT_TRUE(fs::exists(saves / "slot.qvs"));
  ASSERT_TRUE(fs::exists(saves / "last.qvs")) << result.output;
  ASSERT_TRUE(fs::exists(saves / "last.qvsb"));
  const std::string last = qvtest::readFile(saves / "last.qvs");
  const std::string previous = qvtest::readFile(saves / "last.qvsb");
  // best is the first field after the names "save" and "v2" (2 + 4 + 2 + 2 bytes).
  ASSERT_GE(last.size(), 14u);
  EXPECT_EQ(last[10], 3);
  EXPECT_TRUE(previous[10] == 1 || previous[10] == 2) << int(previous[10]);
  EXPECT_FALSE(fs::exists(saves / "last.qvst"));
}

// The beginner's autosave in the extreme: twenty thousand saves of one name queued in one
// step, then the game ends. Written one by one (each with its syncs) they kept the engine
// alive for minutes; the newest data is all the disk must hold, and it is there at once.
TEST(DataGame, AQueueOfSavesOfOneNameDrainsQuicklyAndKeepsTheNewest) {
  const std::string schema = R"({"name": "save", "versions": [{"name": "v1", "fields": [
      {"name": "best", "type": "i32", "default": 0}]}]})";
  qvtest::TempFolder folder;
  const fs::path dataHome = folder.path() / "data";
  qvtest::EngineRun run = qvtest::packedGameRun(folder, saverGame(schema, R"(
    function Self:Update()
      self.frames = (self.frames or 0) + 1
      if self.frames == 1 then
        for i = 1, 20000 do startDataSave('slot', 'save', {best = i}) end
        print("queued")
        endGame()
      end
    end
  )"));
  run.env["XDG_DATA_HOME"] = dataHome.string();
  std::optional<std::chrono::steady_clock::time_point> queued;
  run.alongside = [&](const std::string& output, int) {
    if (!queued && output.find("queued\n") != std::string::npos) queued = std::chrono::steady_clock::now();
  };
  const qvtest::EngineResult saved = qvtest::runEngine(run);
  ASSERT_FALSE(saved.timedOut) << saved.output;
  EXPECT_EQ(saved.exitCode, 0) << saved.output;
  ASSERT_TRUE(queued) << saved.output;
  // Its exit includes the sanitizers' leak check, seconds on a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - *queued, std::chrono::seconds(60)) << saved.output;

  qvtest::EngineRun again = qvtest::packedGameRun(folder, saverGame(schema, R"(
    function Self:Update()
      self.load = self.load or startDataLoad('slot', 'save')
      if rawget(self.load, 'D_').done then
        print("loaded " .. tostring(self.load.success) .. " " .. tostring(self.load.data and self.load.data.best))
        endGame()
      end
    end
  )"));
  again.env["XDG_DATA_HOME"] = dataHome.string();
  const qvtest::EngineResult loaded = qvtest::runEngine(again);
  EXPECT_TRUE(loaded.hasLine("loaded true 20000")) << loaded.output;
}

// The game run over the save folder under `dataHome`, packed afresh for the run.
qvtest::EngineResult runSaverGame(const std::string& schema, const std::string& script, const fs::path& dataHome) {
  qvtest::TempFolder folder;
  qvtest::EngineRun run = qvtest::packedGameRun(folder, saverGame(schema, script));
  run.env["XDG_DATA_HOME"] = dataHome.string();
  return qvtest::runEngine(run);
}

// A game update: saves of the earlier game load by their old version, a save from a
// later game is reported and kept, and damaged files are reported or covered by the
// backup without anything being deleted.
TEST(DataGame, AnUpdatedGameLoadsOldSavesAndKeepsANewerGamesSave) {
  qvtest::TempFolder folder;
  const fs::path dataHome = folder.path() / "data";
  const fs::path saves = dataHome / "Quorvantis" / "Saver";
  const std::string v2 = R"({"name": "v2", "fields": [{"name": "best", "type": "i32", "default": 0},
    {"name": "scores", "type": "i32", "list": true}]})";
  qvtest::EngineResult first = runSaverGame(R"({"name": "save", "versions": [)" + v2 + "]}",
                                            "startDataSave('slot', 'save', {best = 1, scores = {}})\n"
                                            "startDataSave('slot', 'save', {best = 2, scores = {}})\n"
                                            "startDataSave('old', 'save', {best = 5, scores = {7}})\n"
                                            "endGame()\n",
                                            dataHome);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_TRUE(fs::exists(saves / "slot.qvsb")) << first.output;

  // Between the runs: the current file of slot is cut short, a later game left a save
  // of a version this one does not know, and one file is junk.
  const std::string cut = qvtest::readFile(saves / "slot.qvs").substr(0, 10);
  qvtest::writeFile(saves / "slot.qvs", cut);
  const std::string later = qv::encodeDataFile("save", "v9", qv::DataFieldSet(), {});
  qvtest::writeFile(saves / "later.qvs", later);
  qvtest::writeFile(saves / "junk.qvs", "junk");

  const std::string v3 = R"({"name": "v3", "fields": [{"name": "best", "type": "i32", "default": 0},
    {"name": "title", "type": "string", "default": "none"}]})";
  qvtest::EngineResult second = runSaverGame(
      R"({"name": "save", "versions": [)" + v3 + ", " + v2 + "]}",
      "local function report(name)\n"
      "  local r = startDataLoad(name, 'save')\n"
      "  while not r.done do end\n"
      "  local words = {}\n"
      "  for _, word in ipairs({'success', 'missing', 'badVersion', 'corrupt'}) do\n"
      "    if r[word] then words[#words + 1] = word end\n"
      "  end\n"
      "  local d = r.data\n"
      "  warn(name .. ' ' .. table.concat(words, ',') .. ' ' .. tostring(r.version) .. ' ' ..\n"
      "       (d and (tostring(d.best) .. ' ' .. tostring(d.scores and #d.scores) .. ' ' .. tostring(d.title)) or 'nil'))\n"
      "end\n"
      "for _, name in ipairs({'old', 'slot', 'later', 'junk', 'absent'}) do report(name) end\n"
      "endGame()\n",
      dataHome);
  ASSERT_FALSE(second.timedOut) << second.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(second.hasLine("WARNING: old success v2 5 1 nil")) << second.output;
  EXPECT_TRUE(second.hasLine("WARNING: slot success v2 1 0 nil")) << "the backup covers a cut file\n" << second.output;
  EXPECT_TRUE(second.hasLine("WARNING: later badVersion nil nil")) << second.output;
  EXPECT_TRUE(second.hasLine("WARNING: junk corrupt nil nil")) << second.output;
  EXPECT_TRUE(second.hasLine("WARNING: absent missing nil nil")) << second.output;
  // The cut file is replaced by the backup it was loaded from; a later game's save, and
  // junk with no backup to take its place, stay as they were.
  EXPECT_NE(qvtest::readFile(saves / "slot.qvs"), cut);
  EXPECT_FALSE(fs::exists(saves / "slot.qvsb"));
  EXPECT_EQ(qvtest::readFile(saves / "later.qvs"), later);
  EXPECT_EQ(qvtest::readFile(saves / "junk.qvs"), "junk");
}

}  // namespace

