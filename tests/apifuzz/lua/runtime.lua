-- The API fuzzer's call helpers, shared by the fuzzing game and by every replay: a call
-- sequence is a list of these helper calls, so what the fuzzer did and what a replay
-- does are the same code. Every engine call is made under pcall (a Lua error is an
-- answer, never a finding); the results of call n are kept in O[n], so later calls can
-- be given what earlier ones made (R(n, i) reads result i of call n).

local O = {}
local SELF = nil  -- the blob that runs the steps, set by its Setup
local ENDING = false  -- set before the game is ended on purpose

-- The list helpers the engine looks up as globals each time it uses them, as they were
-- when the game started: calls may replace them (Z) and put them back.
local ORIGINAL = {tInsert = tInsert, tRemove = tRemove}

-- A call may take the stepping blob out of the active list (setActiveBlobs given a list
-- without it, deactivateBlob, attach to a parent that is not active): it asks to be
-- listed again, or no later step would run and the game would only idle until the driver
-- interrupted it. The list helpers it needs for that are put back first (a replaced one
-- could drop the request), and it leaves a parent, whose activation it would follow.
function Self:Deactivated()
  if self == SELF and not ENDING then
    tInsert, tRemove = ORIGINAL.tInsert, ORIGINAL.tRemove
    rawset(self, "_QVPRNT", nil)
    activateBlob(self)
  end
end

local function R(n, i)
  local results = O[n]
  return results and results[i]
end

-- Keeps call n's results from the packed results of its pcall. A call can return over
-- half a million values (table.unpack(t, 1, 2^19)): they fit Lua's stack once, but not
-- twice, so they are packed as pcall returns them and moved within the table, never
-- passed on again.
local function keep(n, results)
  if not results[1] then return end
  table.move(results, 2, results.n, 1)
  results[results.n] = nil
  results.n = results.n - 1
  O[n] = results
end

-- G: a global; M: a method taken from an instance (called with any self); P and S: a
-- property read and written through the instance's metatable.
-- A global by name, or a library function by its dotted name ("coroutine.close").
local function global(name)
  local value = _G[name]
  if value == nil and name:find(".", 1, true) then
    value = _G
    for part in name:gmatch("[^.]+") do
      if type(value) ~= "table" then return nil end
      value = rawget(value, part)
    end
  end
  return value
end

local function G(n, name, ...)
  keep(n, table.pack(pcall(global(name), ...)))
end

local function M(n, object, name, ...)
  local ok, method = pcall(function() return object[name] end)
  if ok then keep(n, table.pack(pcall(method, ...))) end
end

local function P(n, object, name)
  keep(n, table.pack(pcall(function() return object[name] end)))
end

local function S(object, name, value)
  pcall(function() object[name] = value end)
end

-- E: a global called with the arguments and at once again without any (call m), as a
-- script calls setPainterValuesHere(t) and then setPainterValuesHere(). Both calls are
-- made from the same place of one function with nothing between them, so the second
-- one's empty stack lies under what the first left above it, as in the script.
local function E(n, m, name, ...)
  local f, args = global(name), table.pack(...)
  local first, second
  local function both()
    first = table.pack(pcall(f, table.unpack(args, 1, args.n)))
    second = table.pack(pcall(f))
  end
  both()
  keep(n, first)
  keep(m, second)
end

-- Y: a global called inside a coroutine, whose stack starts small; an argument function
-- that yields is resumed a few times, then the coroutine is dropped unfinished.
local function Y(n, name, ...)
  local args = table.pack(...)
  local co = coroutine.create(function() return global(name)(table.unpack(args, 1, args.n)) end)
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

-- What the engine passed to F.keep since the last A: callbacks hand objects to scripts too.
local caught = {n = 0}

local F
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
  -- Tables shaped like the engine's own: a blob's bookkeeping fields and a class
  -- instance's, holding what the engine would never put there.
  elseif shape == "blob" then
    return {_ACTQVE = true, depth = 0 / 0, Update = F.raise, Draw = F.keep, Deactivated = F.yield}
  elseif shape == "child" then
    return {_QVPRNT = {}, depth = -1 / 0}
  elseif shape == "parent" then
    return {_ATTL = {1, "x", false, {}, {_QVPRNT = true}}}
  elseif shape == "badList" then
    return {_ATTL = 5, _QVPRNT = "p", _ACTQVE = 0}
  elseif shape == "shell" then
    return {_RSRFNM = "main", _CLASSNM = "Body", V_ = false}
  elseif shape == "classed" then
    return {_CLASSNM = "Body", V_ = {}}
  elseif shape == "value" then
    return {V_ = 1}
  elseif shape == "valueSelf" then
    local t = {}
    t.V_ = t
    return t
  elseif shape == "methods" then
    return {Update = F.deep, Setup = F.yield, Deactivated = F.raise, Draw = F.collect, depth = 2 ^ 53}
  elseif shape == "chain" then
    -- Lookups through more __index levels than Lua follows.
    local t = {}
    for _ = 1, 3000 do t = setmetatable({}, {__index = t}) end
    return t
  end
  return {}
end

-- Functions to hand to the engine: ones that raise (also with values that cannot be
-- shown), yield, recurse until the stack runs out, return odd values, collect garbage,
-- or call back into the engine.
local function deep(n) return 1 + deep((tonumber(n) or 0) + 1) end
local function deepThroughC() return pcall(deepThroughC) end
local unprintable = setmetatable({}, {__tostring = function() error("tostring raised") end})
F = {
  raise = function() error("raised") end,
  raiseTable = function() error({}) end,
  raiseNil = function() error(nil) end,
  raiseOdd = function() error(unprintable) end,
  nothing = function() end,
  nan = function() return 0 / 0 end,
  many = function() return table.unpack(T("big")) end,
  table = function() return {} end,
  yield = function(...) return coroutine.yield(...) end,
  yieldMany = function(...)
    for _ = 1, 3 do coroutine.yield(...) end
    return ...
  end,
  collect = function() collectgarbage() return 1 end,
  deep = deep,
  deepThroughC = deepThroughC,
  keep = function(...)
    local args = table.pack(...)
    for i = 1, math.min(args.n, 4) do
      if caught.n < 8 then
        caught.n = caught.n + 1
        caught[caught.n] = args[i]
      end
    end
    return ...
  end,
  echo = function(...) return ... end,
  huge = function() return L(70000) end,
  integer = function() return math.mininteger end,
  thread = function() return coroutine.create(function() coroutine.yield() end) end,
  gcRaises = function() return setmetatable({}, {__gc = function() error("finaliser raised") end}) end,
  reenter = function(...)
    pcall(activateBlob, {})
    pcall(addSceneCall, F.nothing)
    collectgarbage()
    return ...
  end,
}

-- A: what the engine passed to F.keep since the last A, as call n's results.
local function A(n)
  O[n] = caught
  caught = {n = 0}
end

-- H: field `key` of result i of call m (a table), read raw, as call n's result.
local function H(n, m, i, key)
  local results = O[m]
  local t = results and results[i]
  if type(t) == "table" then O[n] = table.pack(rawget(t, key)) end
end

-- U: a table made from result i of call m, shaped after the engine's tables.
local function U(n, m, i, shape)
  local results = O[m]
  if not results then return end
  local o = results[i]
  local made
  if shape == "copy" and type(o) == "table" then
    made = {}
    for k, v in next, o do made[k] = v end
  elseif shape == "value" then
    made = {V_ = type(o) == "table" and rawget(o, "V_") or o}
  elseif shape == "parent" then
    made = {_QVPRNT = o}
  elseif shape == "children" then
    made = {_ATTL = {o, 1, o}}
  elseif shape == "inherit" then
    made = setmetatable({}, {__index = o})
  else
    made = {o, o, o}
  end
  O[n] = table.pack(made)
end

-- B: sets field `key` of result i of call m raw, as a script may do to any table.
local function B(m, i, key, value)
  local results = O[m]
  local t = results and results[i]
  if type(t) == "table" then pcall(rawset, t, key, value) end
end

-- Z: replaces the global list helper `name` (tInsert, tRemove) with a helper of a game's
-- own, or puts the original back ("original").
local REPLACEMENTS = {
  tInsert = {
    append = function(t, v) t[#t + 1] = v end,  -- drops the position: stores it instead
    raise = function() error("tInsert raised") end,
    nothing = function() end,
    text = function(t) t[#t + 1] = "entry" end,
    yield = function(...) return coroutine.yield(...) end,
  },
  tRemove = {
    nothing = function() end,
    raise = function() error("tRemove raised") end,
    first = function(t) return table.remove(t, 1) end,
    hole = function(t, i) if math.type(i) == "integer" then t[i] = nil end end,
    number = function(t, i) if math.type(i) == "integer" then t[i] = 0 end end,
    yield = function(...) return coroutine.yield(...) end,
  },
}
local function Z(name, which)
  if which == "original" then
    _G[name] = ORIGINAL[name]
  else
    _G[name] = REPLACEMENTS[name][which]
  end
end

-- Q: a standard-library pattern nested `depth` deep, as call n.
local NESTED = {
  -- Coroutines whose to-be-closed variable closes the one made before.
  close = function(depth)
    local co = false
    for _ = 1, depth do
      local previous = co
      co = coroutine.create(function()
        local closer <close> = setmetatable({}, {__close = function()
          if previous then coroutine.close(previous) end
        end})
        coroutine.yield()
      end)
      coroutine.resume(co)
    end
    return coroutine.close(co)
  end,
  -- Each coroutine resumes the next from inside.
  resume = function(depth)
    local function level(k)
      if k <= 0 then return coroutine.yield(k) end
      return coroutine.resume(coroutine.create(level), k - 1)
    end
    return coroutine.resume(coroutine.create(level), depth)
  end,
  wrap = function(depth)
    local function level(k)
      if k <= 0 then return k end
      return coroutine.wrap(level)(k - 1)
    end
    return coroutine.wrap(level)(depth)
  end,
  pcall = function(depth)
    local function level(k)
      if k <= 0 then error("bottom") end
      return pcall(level, k - 1)
    end
    return level(depth)
  end,
  -- Message handlers that raise in turn.
  xpcall = function(depth)
    local function level(k)
      if k <= 0 then error("bottom") end
      return xpcall(level, function(m) error(m) end, k - 1)
    end
    return level(depth)
  end,
  -- To-be-closed variables whose closing raises, one inside the other.
  closeRaises = function(depth)
    local function level(k)
      local closer <close> = setmetatable({}, {__close = function() error("close raised " .. k) end})
      if k > 0 then return level(k - 1) end
    end
    return pcall(level, depth)
  end,
  gsub = function(depth)
    local function level(k)
      if k <= 0 then return "" end
      return (string.gsub("x", "x", function() return level(k - 1) end))
    end
    return level(depth)
  end,
  sort = function(depth)
    local t = {}
    for k = 1, math.min(depth, 500) do t[k] = (k * 7919) % 500 end
    return pcall(table.sort, t, function(a, b) if a == b then error("sort raised") end return a <= b end)
  end,
  tostring = function(depth)
    local t = {}
    for _ = 1, depth do
      local inner = t
      t = setmetatable({}, {__tostring = function() return tostring(inner) end})
    end
    return tostring(t)
  end,
}
local function Q(n, name, depth)
  keep(n, table.pack(pcall(NESTED[name], depth)))
end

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
