// Whole runs of the engine whose start blob changes scenes: levels whose blobs carry
// Bodies and attached children, as a game builds them.
#include <gtest/gtest.h>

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
  EXPECT_TRUE(result.hasLine("[main]:2: the engine's blob lists call the global tInsert, and the game replaced it "
                             "with the function defined here; the blob of Script \"main\" was not activated"))
      << result.output;
  EXPECT_FALSE(result.hasLine("started")) << result.output;
}

}  // namespace
