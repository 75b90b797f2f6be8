// A game packed by qvpack saves and loads through the engine: results arrive through
// the script update hook, and saves queued as the game ends are still written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// A game's binary strings (string.pack output, a cell map, names with a zero byte) in
// every place a save holds a string: each field is cut at its first zero byte, as a
// saved string ends there, and the log says so once per field, with the place.
TEST(DataGame, AStringWithAZeroByteIsCutWithOneWarningPerField) {
  qvtest::TempFolder folder;
  const qvtest::PackedGame game = saverGame(R"({"name": "map", "versions": [{"name": "v1", "fields": [
      {"name": "plain", "type": "string", "default": ""}, {"name": "cells", "type": "string", "default": ""},
      {"name": "grid", "type": "string", "default": ""}, {"name": "rows", "type": "string", "list": true},
      {"name": "keys", "type": "table"}, {"name": "bag", "type": "table"},
      {"name": "inventory", "type": "table"}]}]})",
                                            R"(
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    local d = getDefaultData('map')
    d.plain = 'no zero'
    d.cells = string.pack('<i4i4d', 1, 2, 3.0)
    d.grid = string.rep('\1\0', 1000)
    d.rows = {'fine', 'a\0b', '\0c', 'x\0y'}
    d.keys = {['key\0x'] = 1, other = 'fine'}
    d.bag = {gold = 7, note = 'xy\0z'}
    d.inventory = {{name = 'sword', count = 1}, {name = 'bow\0of doom', count = 2}}
    self.save = startDataSave('map', 'map', d)
    self.load = startDataLoad('map', 'map')
  elseif rawget(self.load, 'D_').done then
    local l = self.load.data
    local keys = {}
    for k in pairs(l.keys) do keys[#keys + 1] = k end
    table.sort(keys)
    print(string.format('loaded %s: cells %d, grid %d, rows %s, keys %s, note %s, item %s',
      tostring(self.save.success), #l.cells, #l.grid, table.concat(l.rows, ','), table.concat(keys, ','),
      l.bag.note, l.inventory[2].name))
    endGame()
  end
end
)");
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("loaded true: cells 1, grid 1, rows fine,a,,x, keys key,other, note xy, item bow"))
      << result.output;
  const std::string save = (result.dataHome / "Quorvantis" / "Saver" / "map.qvs").string();
  const std::string tail = ": a saved string ends at its first zero byte, so it loads back as its first ";
  const std::vector<std::string> warnings = {
      "WARNING: String field 'cells' of '" + save + "' holds a zero byte (at byte 2)" + tail + "1 bytes",
      "WARNING: String field 'grid' of '" + save + "' holds a zero byte (at byte 2)" + tail + "1 bytes",
      "WARNING: String field 'rows' of '" + save + "' holds a zero byte (item 2, at byte 2)" + tail + "1 bytes",
      "WARNING: Table field 'keys' of '" + save + "' holds a zero byte (in the key \"key\")" + tail + "3 bytes",
      "WARNING: Table field 'bag' of '" + save + "' holds a zero byte (in the value at note)" + tail + "2 bytes",
      "WARNING: Table field 'inventory' of '" + save + "' holds a zero byte (in the value at [2].name)" + tail +
          "3 bytes",
  };
  for (const std::string& warning : warnings) EXPECT_TRUE(result.hasLine(warning)) << warning << "\n" << result.output;
  const auto said = std::count_if(result.lines.begin(), result.lines.end(), [](const std::string& line) {
    return line.find("holds a zero byte") != std::string::npos;
  });
  EXPECT_EQ(said, long(warnings.size())) << "one warning per field\n" << result.output;
}

// The schema "name" as its versions, each a list of fields given as "name:type".
std::string schemaOf(const std::string& name, const std::vector<std::pair<std::string, std::vector<std::string>>>& versions) {
  std::string text = R"({"name": ")" + name + R"(", "versions": [)";
  for (size_t v = 0; v < versions.size(); ++v) {
    text += (v ? ", " : "") + std::string(R"({"name": ")") + versions[v].first + R"(", "fields": [)";
    for (size_t f = 0; f < versions[v].second.size(); ++f) {
      const std::string& field = versions[v].second[f];
      const size_t colon = field.find(':');
      text += (f ? ", " : "") + std::string(R"({"name": ")") + field.substr(0, colon) + R"(", "type": ")" +
              field.substr(colon + 1) + R"(", "default": 0})";
    }
    text += "]}";
  }
  return text + "]}";
}

// Lua that loads every name of `names` (each saved under the schema of its name), prints
// what each load read as "<tag> <name> <result> <version> gold=.. lives=.. gems=..", and
// then runs `after` (a Lua function of the names and their requests) or ends the game.
std::string loadAll(const std::string& names, const std::string& tag, const std::string& after) {
  return "local names = {" + names + "}\n" + R"(
local function word(r)
  for _, w in ipairs({'success', 'missing', 'badVersion', 'corrupt'}) do if r[w] then return w end end
end
local function allDone(requests)
  for _, r in pairs(requests) do if not r.done then return false end end
  return true
end
local loads = {}
for _, name in ipairs(names) do loads[name] = startDataLoad(name, name) end
local function show(tag, requests)
  for _, name in ipairs(names) do
    local r = requests[name]
    local d = r.data or {}
    print(string.format('%s %s %s %s gold=%s lives=%s gems=%s', tag, name, word(r), tostring(r.version),
      tostring(d.gold), tostring(d.lives), tostring(d.gems)))
  end
end
local after = )" + after + R"(
function Self:Update()
  if self.waiting then
    if allDone(self.waiting) then
      local next = self.then_
      self.waiting, self.then_ = nil, nil
      next()
    end
  elseif not self.shown and allDone(loads) then
    self.shown = true
    show(')" + tag + R"(', loads)
    after(self, names, loads, show, allDone)
  end
end
)";
}

// One save folder across releases of a game: A saves, B (its update) loads, saves twice
// and loads again, then A runs again. Each natural way of changing a schema is one
// schema here. Where a save no longer fits its version's fields, the load's one line says
// where it stopped fitting, in B's first test of the update; a change in place that the
// file still fits reads garbled without a word, which save-data.md warns against; only a
// new version listed first, with the old one kept, migrates.
TEST(DataGame, ASchemaChangedBetweenReleasesShowsEachMistakeOrMigrates) {
  qvtest::TempFolder folder;
  const fs::path dataHome = folder.path() / "data";
  const std::string saves = (dataHome / "Quorvantis" / "Saver").string() + "/";
  using Versions = std::vector<std::pair<std::string, std::vector<std::string>>>;
  const std::vector<std::string> a = {"gold:i32", "lives:i32"};
  const std::vector<std::string> withGems = {"gold:i32", "lives:i32", "gems:i32"};
  const std::vector<std::pair<std::string, Versions>> releaseB = {
      {"added", {{"v1", withGems}}},
      {"retyped", {{"v1", {"gold:f32", "lives:i32"}}}},
      {"swapped", {{"v1", {"lives:i32", "gold:i32"}}}},
      {"appended", {{"v1", a}, {"v2", withGems}}},
      {"dropped", {{"v2", withGems}}},
      {"right", {{"v2", withGems}, {"v1", a}}},
  };
  std::string schemasA, schemasB, names;
  for (const auto& [name, versions] : releaseB) {
    schemasA += (schemasA.empty() ? "" : ", ") + schemaOf(name, {{"v1", a}});
    schemasB += (schemasB.empty() ? "" : ", ") + schemaOf(name, versions);
    names += (names.empty() ? "'" : ", '") + name + "'";
  }
  // A saves twice, so that each name has a file and a backup.
  const std::string saveTwice = R"(function(self, names, loads, show, allDone)
  local function saveAll(make)
    local requests = {}
    for _, name in ipairs(names) do requests[name] = startDataSave(name, name, make(name)) end
    return requests
  end
  self.waiting = saveAll(MAKE)
  self.then_ = function()
    self.waiting = saveAll(MAKE)
    self.then_ = THEN
  end
end)";
  auto saving = [&](const std::string& make, const std::string& then) {
    std::string text = saveTwice;
    for (size_t at; (at = text.find("MAKE")) != std::string::npos;) text.replace(at, 4, make);
    text.replace(text.find("THEN"), 4, then);
    return text;
  };
  const qvtest::EngineResult first =
      runSaverGame(schemasA, loadAll(names, "A0", saving("function() return {gold = 7, lives = 3} end",
                                                         "function() endGame() end")),
                   dataHome);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(first.hasLine("A0 added missing nil gold=nil lives=nil gems=nil")) << first.output;

  // B keeps what it loaded of its current version's fields, starts afresh otherwise, as
  // a game does, and adds gems.
  const std::string migrate = R"(function(name)
    local d = getDefaultData(name)
    local r = loads[name]
    if r.success then for k in pairs(d) do if r.data[k] ~= nil then d[k] = r.data[k] end end end
    d.gems = 5
    return d
  end)";
  const std::string reload = R"(function()
    local again = {}
    for _, name in ipairs(names) do again[name] = startDataLoad(name, name) end
    self.waiting = again
    self.then_ = function() show('B2', again) endGame() end
  end)";
  const qvtest::EngineResult second = runSaverGame(schemasB, loadAll(names, "B", saving(migrate, reload)), dataHome);
  ASSERT_FALSE(second.timedOut) << second.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  const qvtest::EngineResult third = runSaverGame(schemasA, loadAll(names, "A", "function() endGame() end"), dataHome);
  ASSERT_FALSE(third.timedOut) << third.output;
  EXPECT_EQ(third.exitCode, 0) << third.output;

  auto loadLine = [&](const std::string& level, const std::string& name, const std::string& problem) {
    return level + ": Could not load '" + saves + name + ".qvs': it " + problem + ", and its backup '" + saves + name +
           ".qvsb' likewise";
  };
  auto unlisted = [](const std::string& version, const std::string& name) {
    return "names version '" + version + "', which the schema '" + name +
           "' does not list (a save of another release of the game)";
  };
  const struct Row {
    std::string name;
    std::string loadedByB, reloadedByB, loadedByA;  // the load lines' ends, after the name
    std::string lineInB, lineInA;                   // the load's line in the log, if any
  } rows[] = {
      {"added", "corrupt nil gold=nil lives=nil gems=nil", "success v1 gold=0 lives=0 gems=5",
       "corrupt nil gold=nil lives=nil gems=nil",
       loadLine("ERROR", "added", "names version 'v1' but ends inside field 'gems'"),
       loadLine("ERROR", "added", "names version 'v1' but has 4 bytes after the last field")},
      {"retyped", "success v1 gold=4.2038953929745e-45 lives=7 gems=nil",
       "success v1 gold=4.2038953929745e-45 lives=7 gems=nil", "success v1 gold=7 lives=3 gems=nil", "", ""},
      {"swapped", "success v1 gold=3 lives=7 gems=nil", "success v1 gold=3 lives=7 gems=nil",
       "success v1 gold=7 lives=3 gems=nil", "", ""},
      {"appended", "success v1 gold=7 lives=3 gems=nil", "success v1 gold=7 lives=3 gems=nil",
       "success v1 gold=7 lives=3 gems=nil", "", ""},
      {"dropped", "badVersion nil gold=nil lives=nil gems=nil", "success v2 gold=0 lives=0 gems=5",
       "badVersion nil gold=nil lives=nil gems=nil", loadLine("WARNING", "dropped", unlisted("v1", "dropped")),
       loadLine("WARNING", "dropped", unlisted("v2", "dropped"))},
      {"right", "success v1 gold=7 lives=3 gems=nil", "success v2 gold=7 lives=3 gems=5",
       "badVersion nil gold=nil lives=nil gems=nil", "", loadLine("WARNING", "right", unlisted("v2", "right"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(second.hasLine("B " + row.name + " " + row.loadedByB)) << second.output;
    EXPECT_TRUE(second.hasLine("B2 " + row.name + " " + row.reloadedByB)) << second.output;
    EXPECT_TRUE(third.hasLine("A " + row.name + " " + row.loadedByA)) << third.output;
    const std::string named = "Could not load '" + saves + row.name + ".qvs'";
    if (row.lineInB.empty()) EXPECT_FALSE(second.contains(named)) << second.output;
    else EXPECT_TRUE(second.hasLine(row.lineInB)) << row.lineInB << "\n" << second.output;
    if (row.lineInA.empty()) EXPECT_FALSE(third.contains(named)) << third.output;
    else EXPECT_TRUE(third.hasLine(row.lineInA)) << row.lineInA << "\n" << third.output;
  }
}

// Whether a program run without root's file override (as the engine runs with
// filePermissionsBind) is kept out of `path`, a file of mode 000.
bool modeKeepsOut(const fs::path& path) {
  const std::string file = path.string();
  const pid_t child = fork();
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    if (!qvtest::dropFileAccessOverride()) _exit(2);
    execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(3);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A save that is there but cannot be read (its permissions) is the player's progress: a
// load must not read it as missing (a game would start afresh), and the saves after it
// must not replace it or the backup that would become it.
TEST(DataGame, ASaveThatCannotBeReadIsNeitherMissingNorReplaced) {
  qvtest::TempFolder folder;
  const fs::path dataHome = folder.path() / "data";
  const fs::path saves = dataHome / "Quorvantis" / "Saver";
  const std::string schema = schemaOf("save", {{"v1", {"gold:i32"}}});
  // The saves of an earlier run: solo saved once, pair twice (gold 1, then 2).
  qv::DataFieldSet v1;
  v1.i32Fields = {{"gold", 0, false}};
  auto saveOf = [&](int64_t gold) {
    qv::DataValues values;
    values.integers = {gold};
    return qv::encodeDataFile("save", "v1", v1, values);
  };
  fs::create_directories(saves);
  const std::string solo = saveOf(1), pair = saveOf(2), pairBackup = saveOf(1);
  qvtest::writeFile(saves / "solo.qvs", solo);
  qvtest::writeFile(saves / "pair.qvs", pair);
  qvtest::writeFile(saves / "pair.qvsb", pairBackup);
  for (const char* name : {"solo.qvs", "pair.qvs"}) fs::permissions(saves / name, fs::perms::none);
  if (!modeKeepsOut(saves / "solo.qvs")) {
    for (const char* name : {"solo.qvs", "pair.qvs"}) fs::permissions(saves / name, fs::perms::owner_all);
    GTEST_SKIP() << "a file of mode 000 stays readable here (root keeps its file override)";
  }

  qvtest::TempFolder gameFolder;
  qvtest::EngineRun run = qvtest::packedGameRun(gameFolder, saverGame(schema, R"(
local function word(r)
  for _, w in ipairs({'success', 'missing', 'badVersion', 'corrupt'}) do if r[w] then return w end end
end
function Self:Update()
  self.frames = (self.frames or 0) + 1
  if self.frames == 1 then
    self.loads = {solo = startDataLoad('solo', 'save'), pair = startDataLoad('pair', 'save')}
  elseif not self.saves and self.loads.solo.done and self.loads.pair.done then
    for _, name in ipairs({'solo', 'pair'}) do
      local r = self.loads[name]
      print(name .. ' ' .. word(r) .. ' ' .. tostring(r.data and r.data.gold))
    end
    self.saves = {startDataSave('solo', 'save', {gold = 8}), startDataSave('pair', 'save', {gold = 8})}
  elseif self.saves and not self.again and self.saves[1].done and self.saves[2].done then
    self.again = {startDataSave('solo', 'save', {gold = 9}), startDataSave('pair', 'save', {gold = 9})}
  elseif self.again and self.again[1].done and self.again[2].done then
    print('saves ' .. word(self.saves[1]) .. ' ' .. word(self.saves[2]) .. ' ' .. word(self.again[1]) .. ' ' ..
          word(self.again[2]))
    endGame()
  end
end
)"));
  run.env["XDG_DATA_HOME"] = dataHome.string();
  run.filePermissionsBind = true;
  const qvtest::EngineResult second = qvtest::runEngine(run);
  for (const char* name : {"solo.qvs", "pair.qvs"}) fs::permissions(saves / name, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(second.timedOut) << second.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_TRUE(second.hasLine("solo badVersion nil")) << second.output;
  EXPECT_TRUE(second.hasLine("pair success 1")) << "the backup, the save before\n" << second.output;
  EXPECT_TRUE(second.hasLine("saves missing missing missing missing")) << second.output;
  const std::string denied = std::strerror(EACCES);
  EXPECT_TRUE(second.hasLine("ERROR: Could not read '" + (saves / "solo.qvs").string() + "': " + denied)) << second.output;
  for (const char* name : {"solo", "pair"}) {
    const std::string current = (saves / (std::string(name) + ".qvs")).string();
    EXPECT_TRUE(second.hasLine("ERROR: Could not save '" + current + "': '" + current +
                               "' is there but cannot be read (" + denied + "), and a save would replace it"))
        << name << "\n" << second.output;
  }
  EXPECT_EQ(qvtest::readFile(saves / "solo.qvs"), solo);
  EXPECT_FALSE(fs::exists(saves / "solo.qvsb"));
  EXPECT_EQ(qvtest::readFile(saves / "pair.qvs"), pair);
  EXPECT_EQ(qvtest::readFile(saves / "pair.qvsb"), pairBackup);
}

}  // namespace

