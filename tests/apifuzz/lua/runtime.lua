-- The API fuzzer's call helpers, shared by the fuzzing game and by every replay: a call
-- sequence is a list of these helper calls, so what the fuzzer did and what a replay
-- does are the same code. Every engine call is made under pcall (a Lua error is an
-- answer, never a finding); the results of call n are kept in O[n], so later calls can
-- be given what earlier ones made (R(n, i) reads result i of call n).

local O = {}
local SELF = nil  -- the blob that runs the steps, set by its Setup
local ENDING = false  -- set before the game is ended on purpose

-- A call may take the stepping blob out of the active list (setActiveBlobs given a list
-- without it, deactivateBlob): it asks to be listed again, or no later step would run and
-- the game would only idle until the driver interrupted it.
function Self:Deactivated()
  if self == SELF and not ENDING then activateBlob(self) end
end

local function R(n, i)
  local results = O[n]
  return results and results[i]
end

local function keep(n, ok, ...)
  if ok then O[n] = table.pack(...) end
end

-- G: a global; M: a method taken from an instance (called with any self); P and S: a
-- property read and written through the instance's metatable.
local function G(n, name, ...)
  keep(n, pcall(_G[name], ...))
end

local function M(n, object, name, ...)
  local ok, method = pcall(function() return object[name] end)
  if ok then keep(n, pcall(method, ...)) end
end

local function P(n, object, name)
  keep(n, pcall(function() return object[name] end))
end

local function S(object, name, value)
  pcall(function() object[name] = value end)
end

-- Y: a global called inside a coroutine, whose stack starts small; an argument function
-- that yields is resumed a few times, then the coroutine is dropped unfinished.
local function Y(n, name, ...)
  local args = table.pack(...)
  local co = coroutine.create(function() return _G[name](table.unpack(args, 1, args.n)) end)
  local results = table.pack(coroutine.resume(co))
  for _ = 1, 3 do
    if coroutine.status(co) ~= "suspended" then break end
    results = table.pack(coroutine.resume(co))
  end
  if results[1] and coroutine.status(co) == "dead" then O[n] = table.pack(table.unpack(results, 2, results.n)) end
end

-- C: a full collection, finalisers included.
local function C()
  collectgarbage()
end

-- K: keeps result i of call m past its finaliser. The value's only reference goes into a
-- holder made after it; both become garbage together and the holder, marked for
-- finalisation later, is finalised first, so it can hand the value on before the value's
-- own finaliser runs. O[n][1] is the value afterwards (nil when something else still
-- held it, so it was not collected).
local kept = {}
local function K(n, m, i)
  local results = O[m]
  if not results then return end
  local value = results[i]
  results[i] = nil
  setmetatable({value}, {__gc = function(holder) kept[n] = holder[1] end})
  value = nil
  collectgarbage()
  O[n] = table.pack(kept[n])
  kept[n] = nil
end

-- Values with no literal form.
local function L(count) return string.rep("x", count) end
local function T(shape)
  if shape == "self" then
    local t = {1, 2}
    t.me = t
    t[3] = t
    return t
  elseif shape == "nested" then
    local t = {}
    local inner = t
    for depth = 1, 40 do
      inner[1] = {depth}
      inner = inner[1]
    end
    return t
  elseif shape == "meta" then
    -- Every metamethod a native might trigger answers oddly or raises.
    return setmetatable({1, 2, 3}, {
      __index = function(_, k) if k == "x" then error("index raised") end return 0 / 0 end,
      __newindex = function() error("newindex raised") end,
      __len = function() return -1 end,
      __tostring = function() return {} end,
      __eq = function() error("eq raised") end,
      __lt = function() return 0 / 0 end,
      __call = function() error("call raised") end,
      __name = 42,
    })
  elseif shape == "holes" then
    return {[1] = 1, [3] = 3, [2 ^ 53] = 1, [-1] = -1, [0] = 0, [0.5] = "half"}
  elseif shape == "big" then
    local t = {}
    for k = 1, 300 do t[k] = k end
    return t
  end
  return {}
end
local F = {
  raise = function() error("raised") end,
  raiseTable = function() error({}) end,
  nothing = function() end,
  nan = function() return 0 / 0 end,
  many = function() return table.unpack(T("big")) end,
  table = function() return {} end,
  yield = function(...) return coroutine.yield(...) end,
  collect = function() collectgarbage() return 1 end,
}

-- X: forgets call n's results, so what only they held can be collected.
local function X(n)
  O[n] = nil
end

-- W: lets that many Updates pass before the next step, as an engine that holds input
-- back for its first steps needs.
local waiting = 0
local function W(count)
  waiting = count
end

-- A call sequence is a list of steps, each run in one Update or Draw of the blob.
local STEPS = {}
local function step(phase, body)
  STEPS[#STEPS + 1] = {phase, body}
end

-- The blob's methods, for the fuzzing game and a replay alike: calls may make more blobs
-- of this script, and only the first one runs `update` and `draw`.
local function runInFirstBlob(update, draw)
  function Self:Setup()
    SELF = SELF or self
  end

  function Self:Update()
    if self == SELF then update() end
  end

  function Self:Draw()
    if self == SELF then draw() end
  end
end
