// Whole runs of the engine whose start blob changes scenes: levels whose blobs carry
// Bodies and attached children, as a game builds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

// One game plays a table of scene switches, one per step. Each scene is the start blob
// followed by three blobs, one of which (first, middle or last) carries attachments: a
// Body, a plain child, both, or a child with children of its own. After the switch every
// blob named, every child and every Body must be active, each Body's blob the one it is
// attached to, and the previous scene's Bodies out of the space.
TEST(BlobsRun, SceneSwitchesActivateEveryBlobTheyName) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Scenes";
  game.scripts = {{"main", R"(
    local function body() return makeBody{} end
    local owners = {}  -- Body -> the blob it was attached to
    local function plain(name) return {name = name} end
    -- Builds one attached blob of the given kind; returns it, its blobs and its Bodies.
    local function carrier(kind)
      local b = plain("carrier")
      local blobs, bodies = {b}, {}
      local function attachBody(to)
        local body = body()
        owners[body] = to
        attach(to, body)
        bodies[#bodies + 1] = body
      end
      local function attachChild(to, name) local c = plain(name) attach(to, c) blobs[#blobs + 1] = c return c end
      if kind == "body" then attachBody(b)
      elseif kind == "child" then attachChild(b, "child")
      elseif kind == "both" then attachBody(b) attachChild(b, "child")
      else  -- nested: a child with a Body and a child of its own, and a second child after it
        local c = attachChild(b, "child")
        attachBody(c)
        attachChild(attachChild(c, "grandchild"), "great-grandchild")
        attachChild(b, "second child")
      end
      return b, blobs, bodies
    end

    local cases = {}
    for _, at in ipairs{"first", "middle", "last"} do
      for _, kind in ipairs{"body", "child", "both", "nested"} do cases[#cases + 1] = {at = at, kind = kind} end
    end

    local step, current, previousBodies = 0, nil, {}
    function Self:Update()
      step = step + 1
      if current then
        local missing = {}
        for _, b in ipairs(current.blobs) do
          if not isBlobActive(b) then missing[#missing + 1] = b.name end
        end
        for i, body in ipairs(current.bodies) do
          if not body.isActive then missing[#missing + 1] = "body " .. i end
          -- The blob a Body belongs to is the one it is attached to, however deep below
          -- the blob the switch named.
          if body.blob ~= owners[body] then
            missing[#missing + 1] = "body " .. i .. " of " .. owners[body].name .. " belongs to " ..
                                    tostring(body.blob and body.blob.name)
          end
        end
        for i, body in ipairs(previousBodies) do
          if body.isActive then missing[#missing + 1] = "old body " .. i .. " still in the space" end
        end
        print(string.format("scene %s %s: %s", current.at, current.kind,
                            #missing == 0 and "all active" or table.concat(missing, ", ")))
        previousBodies = current.bodies
      end
      local case = table.remove(cases, 1)
      if not case then print("scenes done") endGame() return end
      -- Build the scene on the step before its switch: attachments are queued too.
      local list, blobs, bodies = {self}, {}, {}
      local slot = ({first = 1, middle = 2, last = 3})[case.at]
      for i = 1, 3 do
        local b
        if i == slot then
          local more
          b, more, bodies = carrier(case.kind)
          for _, m in ipairs(more) do blobs[#blobs + 1] = m end
        else
          b = plain("plain " .. i)
          blobs[#blobs + 1] = b
        end
        list[#list + 1] = b
      end
      current = {at = case.at, kind = case.kind, blobs = blobs, bodies = bodies}
      setActiveBlobs(list)
    end
  )"}};
  qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  for (const char* at : {"first", "middle", "last"})
    for (const char* kind : {"body", "child", "both", "nested"})
      EXPECT_TRUE(result.hasLine(std::string("scene ") + at + " " + kind + ": all active")) << at << " " << kind;
  EXPECT_TRUE(result.hasLine("scenes done")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace

namespace {

// A start script that defines a tInsert of its own (two arguments, a natural helper) keeps
// its start blob out of the active list: the warning says why and where.
TEST(BlobsRun, AStartScriptsOwnTInsertIsNamedWhenTheGameCannotStart) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "OwnInsert";
  game.scripts = {{"main", R"(
    function tInsert(t, v) t[#t + 1] = v end
    function Self:Activated() print("started") endGame() end
  )"}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.whileRunning = qvtest::interruptOnceSeen("was not activated");
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: [main]:2: the engine's blob lists call the global tInsert, and the game replaced it "
                             "with the function defined here; the blob of Script \"main\" was not activated"))
      << result.output;
  EXPECT_FALSE(result.hasLine("started")) << result.output;
}

}  // namespace

namespace {

// Callbacks that change the tree while a request walks it. A level R holds A, B and C
// (attached) and a Body resting on the floor. Each row makes one request from one
// callback (A's Activated while R is activated, A's Deactivated while R is deactivated, A's
// Deactivated while a switch takes R's list out, or the Body's EndContact while R is
// deactivated), the whole set off from Update (queued), a scene call or a pause call (run
// at once). After each row: an attached blob is active exactly when its parent is, an
// active blob is listed once and an inactive one not at all, Activated and Deactivated
// alternate for each blob, the Body is in the space exactly when R is active, and the
// outcome is the queued row's (the last request wins, as when every call is queued).
TEST(BlobsRun, RequestsFromCallbacksInsideATreeWalkLeaveTheTreeConsistent) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Callbacks";
  game.scripts = {{"main", R"(
    local driver
    local endContactHook
    local function tracer(scene, name)
      local b = {name = name}
      function b:Activated()
        if scene.last[self] == "+" then scene.problems[#scene.problems + 1] = name .. " Activated twice" end
        scene.last[self] = "+"
        local f = self.onActivated self.onActivated = nil
        if f then scene.fired = true f() end
      end
      function b:Deactivated()
        if scene.last[self] ~= "+" then scene.problems[#scene.problems + 1] = name .. " Deactivated while not active" end
        scene.last[self] = "-"
        local f = self.onDeactivated self.onDeactivated = nil
        if f then scene.fired = true f() end
      end
      return b
    end
    local function newScene()
      local s = {last = {}, problems = {}}
      for _, n in ipairs{"R", "A", "B", "C", "D", "Y"} do s[n] = tracer(s, n) end
      s.body = makeBody{x = 160, y = 24,
        BeginContact = function() s.touching = true end,
        EndContact = function()
          s.touching = false
          local f = endContactHook endContactHook = nil
          if f then s.fired = true f() end
        end}
      addShapes(s.body, {{SHAPE_BOX, -4, -4, 4, 4}})
      -- The Body first: its EndContact runs before A, B and C are taken out.
      attach(s.R, s.body)
      attach(s.R, s.A) attach(s.R, s.B) attach(s.R, s.C)
      return s
    end
    local requests = {
      activate = function(s) activateBlob(s.R) end,
      deactivate = function(s) deactivateBlob(s.R) end,
      attach = function(s) attach(s.R, s.D) end,
      detach = function(s) detach(s.R, s.B) end,
      switch = function(s, cb) setActiveBlobs(cb == "switch" and {driver, s.Y} or {driver, s.R}) end,
    }
    -- Arms the callback with the request; returns the operation that runs the callback.
    local callbacks = {
      activated = function(s, f) s.A.onActivated = f return function() activateBlob(s.R) end end,
      deactivated = function(s, f) s.A.onDeactivated = f return function() deactivateBlob(s.R) end end,
      switch = function(s, f) s.A.onDeactivated = f return function() setActiveBlobs({driver}) end end,
      endcontact = function(s, f) endContactHook = f return function() deactivateBlob(s.R) end end,
    }
    local triggers = {
      update = function(op) op() end,
      scene = function(op) addSceneCall(op) end,
      pause = function(op) addPauseCall(op) end,
    }
    local function check(s)
      local problems = s.problems
      local all = {s.R, s.A, s.B, s.C, s.D, s.Y}
      local seen = {}
      runActiveBlobs(function(b) seen[b] = (seen[b] or 0) + 1 end)
      local state = {}
      for _, b in ipairs(all) do
        local p = getBlobParent(b)
        if p and isBlobActive(p) ~= isBlobActive(b) then
          problems[#problems + 1] = b.name .. (isBlobActive(b) and " active under the inactive " or " inactive under the active ") .. p.name
        end
        if isBlobActive(b) and seen[b] ~= 1 then problems[#problems + 1] = b.name .. " listed " .. (seen[b] or 0) .. " times" end
        if not isBlobActive(b) and seen[b] then problems[#problems + 1] = b.name .. " listed while inactive" end
        if isBlobActive(b) ~= (s.last[b] == "+") then problems[#problems + 1] = b.name .. "'s methods disagree with its state" end
        state[#state + 1] = b.name .. (isBlobActive(b) and "+" or "-") .. (p and p.name or "")
      end
      if s.body.isActive ~= isBlobActive(s.R) then problems[#problems + 1] = "the Body's space disagrees with R" end
      if not s.fired then problems[#problems + 1] = "the callback never ran" end
      return problems, table.concat(state, " ")
    end

    local rows = {}
    for _, trigger in ipairs{"update", "scene", "pause"} do
      for _, cb in ipairs{"activated", "deactivated", "switch", "endcontact"} do
        for _, req in ipairs{"activate", "deactivate", "attach", "detach", "switch"} do
          rows[#rows + 1] = {trigger = trigger, cb = cb, req = req}
        end
      end
    end
    local floor
    function Self:Setup()
      driver = self
      floor = makeBody{type = BODY_STATIC}
      addShapes(floor, {{SHAPE_BOX, 0, 0, 320, 20}})
      attach(self, floor)
    end
    local controls = {}
    local row, s, stage, waited = 0, nil, "build", 0
    function Self:Update()
      if stage == "build" then
        row = row + 1
        if not rows[row] then print("rows done") endGame() return end
        s = newScene()
        if rows[row].cb ~= "activated" then activateBlob(s.R) end
        stage, waited = "wait", 0
      elseif stage == "wait" then
        local r = rows[row]
        waited = waited + 1
        if r.cb == "endcontact" and not s.touching and waited < 600 then return end
        local op = callbacks[r.cb](s, function() requests[r.req](s, r.cb) end)
        triggers[r.trigger](op)
        stage = "check"
      else
        local r = rows[row]
        local name = r.trigger .. " " .. r.cb .. " " .. r.req
        local problems, state = check(s)
        local key = r.cb .. " " .. r.req
        if r.trigger == "update" then controls[key] = state
        elseif controls[key] ~= state then problems[#problems + 1] = "ends " .. state .. ", queued ends " .. controls[key] end
        print("row " .. name .. ": " .. (#problems == 0 and "ok" or table.concat(problems, "; ")))
        setActiveBlobs({driver})
        stage = "build"
      end
    end
  )"}};
  qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("rows done")) << result.output;
  for (const char* trigger : {"update", "scene", "pause"})
    for (const char* callback : {"activated", "deactivated", "switch", "endcontact"})
      for (const char* request : {"activate", "deactivate", "attach", "detach", "switch"}) {
        const std::string row = std::string("row ") + trigger + " " + callback + " " + request + ": ";
        EXPECT_TRUE(result.hasLine(row + "ok")) << row << "\n" << result.output;
      }
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace

namespace {

// A director whose Activated starts the first scene with a list that holds the director
// itself: the switch deactivates and activates it again, so it switches again inside the
// same flush, for ever. The warning names setActiveBlobs and the director's Script, once;
// one stop signal then ends the game as ever (the closing line, status 0).
TEST(BlobsRun, ADirectorThatSwitchesFromItsActivatedIsNamedAndOneStopEndsIt) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Director";
  game.scripts = {{"main", R"(--uses Script director
    function Self:Setup() self.director = makeScriptBlob(_GETRHCD("Script", "director")) end
    function Self:Activated() setActiveBlobs({self.director}) end
  )"},
                  {"director", R"(
    local title = {}
    function Self:Activated() setActiveBlobs({self, title}) end
  )"}};
  const std::string warning =
      "10000 blob requests were made in one flush of queued calls; the last one, setActiveBlobs, was asked for by "
      "the Activated of the blob of Script \"director\"";
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);
  run.whileRunning = qvtest::interruptOnceSeen(warning);
  qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Quorvantis has completed.")) << result.output;
  const size_t first = result.output.find(warning);
  ASSERT_NE(first, std::string::npos) << result.output;
  EXPECT_EQ(result.output.find(warning, first + 1), std::string::npos) << result.output;
  EXPECT_FALSE(result.contains("did not stop")) << result.output;
}

}  // namespace

namespace {

// A Script whose class is strict (its table's own metatable raises for any key it does not
// know) attached below a plain level: the walks' reads of depth and _CLASSNM fail, each a
// warning naming the Script and the field, and the child is activated and deactivated
// with its level all the same.
TEST(BlobsRun, AStrictScriptClassIsNamedWhenTheWalksReadItsFields) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Strict";
  game.scripts = {{"main", R"(--uses Script strict
    function Self:Setup()
      self.level = {}
      self.kid = makeScriptBlob(_GETRHCD("Script", "strict"))
      attach(self.level, self.kid)
      activateBlob(self.level)
    end
    function Self:Update()
      self.steps = (self.steps or 0) + 1
      if self.steps == 2 then
        print("kid active: " .. tostring(isBlobActive(self.kid)))
        deactivateBlob(self.level)
      elseif self.steps == 3 then
        print("kid active: " .. tostring(isBlobActive(self.kid)))
        endGame()
      end
    end
  )"},
                  {"strict", R"(
    function Self:Activated() print("strict Activated") end
    function Self:Deactivated() print("strict Deactivated") end
    setmetatable(Self, {__index = function(t, k) error("strict: no field " .. tostring(k)) end})
  )"}};
  qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const int activated = result.lineIndex("strict Activated"), active = result.lineIndex("kid active: true"),
            deactivated = result.lineIndex("strict Deactivated"), inactive = result.lineIndex("kid active: false");
  EXPECT_GE(activated, 0) << result.output;
  EXPECT_GT(active, activated) << result.output;
  EXPECT_GT(deactivated, active) << result.output;
  EXPECT_GT(inactive, deactivated) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: [strict]:4: strict: no field depth; the blob walk read depth of the blob of Script "
                             "\"strict\", which counts as depth 0"))
      << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: [strict]:4: strict: no field _CLASSNM; the blob walk read _CLASSNM of the blob of "
                             "Script \"strict\", which counts as no class instance"))
      << result.output;
}

}  // namespace

namespace {

// "Save every blob on quit": the start blob activates five blobs with a Save method and
// ends the game; its Deactivated broadcasts Save. In the default layout (no depths) the
// list leaves newest first, so the start blob leaves after the five; at depth -1 it leaves
// first. Either way the broadcast reaches all five, and each saves to disk.
TEST(BlobsRun, TheStartBlobsQuitBroadcastReachesEveryBlobInEitherOrder) {
  for (const char* depth : {"", "Self.depth = -1\n"}) {
    SCOPED_TRACE(*depth ? "at depth -1" : "in the default layout");
    qvtest::TempFolder folder;
    qvtest::PackedGame game;
    game.codename = "QuitSave";
    game.schemas = R"([{"name": "save", "versions": [{"name": "v1", "fields": [
        {"name": "best", "type": "i32", "default": 0}]}]}])";
    game.scripts = {{"main", std::string(depth) + R"(
local saved = 0
local function saver(i)
  return {Save = function(self)
    saved = saved + 1
    startDataSave('saver' .. i, 'save', {best = i})
  end}
end
function Self:Setup() for i = 1, 5 do activateBlob(saver(i)) end end
function Self:Update() endGame() end
function Self:Deactivated()
  runActiveBlobs("Save")
  print("Save reached " .. saved .. " of 5 blobs")
end
)"}};
    const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
    ASSERT_FALSE(result.timedOut) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.hasLine("Save reached 5 of 5 blobs")) << result.output;
    for (int i = 1; i <= 5; ++i) {
      const std::string name = "saver" + std::to_string(i) + ".qvs";
      EXPECT_TRUE(std::filesystem::is_regular_file(result.dataHome / "Quorvantis" / "QuitSave" / name))
          << name << "\n" << result.output;
    }
  }
}

}  // namespace
