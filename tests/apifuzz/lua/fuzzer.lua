-- The fuzzing blob: each step it makes a batch of calls, chosen from the seed, to the
-- engine's globals and to the methods and properties of its classes, found at run time
-- through _QVAPI (every function global that the standard libraries did not make, and
-- the class registry, as the Lua reference lists them), so a function added to the
-- engine is fuzzed without a line changed here. Each call is printed as the helper call that repeats it ("QVF> "
-- lines, each step after a "QVF> U" or "QVF> D" line) before it is made, so the call
-- that kills the process is the last one printed.
-- Set before this text: SEED, STEP_COUNT, RESOURCES (the fixture game's {kind, name}) and
-- FOCUS, Lua patterns of the globals and classes to fuzz (all of them when empty).

local random = SEED ~ 0x2545F4914F6CDD1D
if random == 0 then random = 1 end
local function rnd(n)  -- 1 to n
  random = random ~ (random << 13)
  random = random ~ (random >> 7)
  random = random ~ (random << 17)
  return (random >> 1) % n + 1
end
local function pick(list) return list[rnd(#list)] end
local function chance(percent) return rnd(100) <= percent end

local function quote(s)
  return '"' .. s:gsub('[%c"\\\128-\255]', function(c) return string.format("\\%03d", c:byte()) end) .. '"'
end

-- Names the standard libraries and the engine's sandbox made; everything else that is a
-- function is the engine's. endGame would end the run: the driver ends it instead.
local NOT_FUZZED = {}
for name in ("assert collectgarbage error ipairs next pairs pcall print rawget rawlen rawset select " ..
             "setmetatable tonumber tostring type xpcall tInsert tRemove _QVAPI _QVHANDLEKIND " ..
             "endGame"):gmatch("%S+") do
  NOT_FUZZED[name] = true
end

local function focused(name)
  if #FOCUS == 0 then return true end
  for _, pattern in ipairs(FOCUS) do
    if name:find(pattern) then return true end
  end
  return false
end

-- The API, read once at the first step. The seeding calls (openResource) are made
-- whatever the focus, so handles of every kind are there.
local globals, constants, classes, classNames = {}, {}, {}, {}
local function discover()
  local ok, api = pcall(_QVAPI)
  if not ok or type(api) ~= "table" then api = {globals = {}, constants = {}, classes = {}} end
  for _, name in ipairs(api.globals) do
    if not NOT_FUZZED[name] and focused(name) then globals[#globals + 1] = name end
  end
  for _, name in ipairs(api.constants) do
    if math.type(_G[name]) == "integer" and name:match("^[A-Z][A-Z0-9_]+$") then constants[#constants + 1] = name end
  end
  table.sort(globals)
  table.sort(constants)
  for name, members in pairs(api.classes) do
    if focused(name) then
      for _, list in pairs(members) do table.sort(list) end
      classes[name] = members
      classNames[#classNames + 1] = name
    end
  end
  table.sort(classNames)
  print(string.format("QVF: %d globals, %d constants, %d classes", #globals, #constants, #classNames))
end

-- Objects that calls handed back, by kind (a handle's type name, a class name, "table",
-- "userdata", "function"): {n, i} for R(n, i).
local objects, byKind, kinds = {}, {}, {}  -- kinds: in the order first seen
local MAX_OBJECTS <const> = 300
local next_call = 0

local function kindOf(value)
  local t = type(value)
  if t == "userdata" then return _QVHANDLEKIND(value) or "userdata" end
  if t == "table" then
    local ok, name = pcall(function() return value._CLASSNM end)
    if ok and type(name) == "string" then return name end
    return "table"
  end
  if t == "function" or t == "thread" then return t end
  return nil
end

local function remember(n)
  local results = O[n]
  if not results then return end
  for i = 1, math.min(results.n or 0, 3) do
    local kind = kindOf(results[i])
    if kind then
      local ref = {n, i, kind}
      objects[#objects + 1] = ref
      if not byKind[kind] then
        byKind[kind] = {}
        kinds[#kinds + 1] = kind
      end
      table.insert(byKind[kind], ref)
    end
  end
end

-- Prints a statement and runs it: `run` is the same helper call with the values.
local function emit(text, run)
  print("QVF>  " .. text)
  run()
end

local function forgetOldest()
  while #objects > MAX_OBJECTS do
    local ref = table.remove(objects, 1)
    local list = byKind[ref[3]]
    for k = #list, 1, -1 do
      if list[k] == ref then table.remove(list, k) end
    end
    if O[ref[1]] then
      local n = ref[1]
      emit("X(" .. n .. ")", function() X(n) end)
    end
  end
end

-- Argument values: each generator returns the text of the value and the value.
local NUMBERS = {
  {"0", 0}, {"-0.0", -0.0}, {"0/0", 0 / 0}, {"1/0", 1 / 0}, {"-1/0", -1 / 0}, {"1e308", 1e308},
  {"-1e308", -1e308}, {"2^53", 2 ^ 53}, {"-2^53", -2 ^ 53}, {"math.maxinteger", math.maxinteger},
  {"math.mininteger", math.mininteger}, {"1", 1}, {"-1", -1}, {"2", 2}, {"3", 3}, {"0.5", 0.5},
  {"7", 7}, {"16", 16}, {"150", 150}, {"255", 255}, {"256", 256}, {"1000", 1000}, {"65536", 65536},
  {"2147483648", 2147483648}, {"-2147483649", -2147483649}, {"4294967296", 4294967296},
  {"1e-308", 1e-308}, {"5e-324", 5e-324}, {"0.1", 0.1}, {"-7.25", -7.25},
}
local STRINGS = {
  "", "a", "12", "0x10", "1e308", "nan", "inf", " 5 ", "-0", "\255\254\0x", "\237\160\128", "\192\128",
  "Image", "Canvas", "Body", "Text", "Audio", "Map", "Font", "Lore", "Script", "Material", "Shaper", "Painter",
  "*DyedPoints2D", "*ClearDyedSolid2D", "*ClearTexture2D", "gem.png", "Sans", "Update", "Draw", "b1", "a1",
  "Space", "Left", "mouse1", "%s%s%n", "{}", "..", "../x", "/etc/passwd", "a\nb",
}
local KEYS = {
  "x", "y", "z", "type", "width", "height", "size", "mass", "moment", "radius", "points", "stream", "loop",
  "gain", "pitch", "depth", "bgColor", "frequentUpdate", "hasDepth", "stretch", "wrap", "align", "filter",
  "group", "categories", "mask", "angle", "vx", "vy", "friction", "elasticity", "sensor", "str", "font",
  "repeatFrame", "invert", "deadZone", "scale", "origin", "classToScript", "renderChunks", 1, 2, 3,
}
local PORTS = {"b1", "b2", "b3", "b4", "a1", "a2", "nope"}

local value  -- forward: any value, depth-limited

local function number()
  if chance(25) then
    local k = rnd(601) - 301
    return tostring(k), k
  elseif chance(10) then
    local x = (rnd(2000001) - 1000001) / 1024
    local written = string.format("%.17g", x)
    if not written:find("[.e]") then written = written .. ".0" end  -- stays a float when replayed
    return written, x
  end
  local entry = pick(NUMBERS)
  return entry[1], entry[2]
end

local function text()
  if chance(5) then
    local count = pick({300, 5000, 70000})
    return "L(" .. count .. ")", L(count)
  elseif chance(10) and #globals > 0 then
    local s = pick(globals)
    return quote(s), s
  end
  local s = pick(STRINGS)
  return quote(s), s
end

local function object(kind)
  local list = kind and byKind[kind] or objects
  if not list or #list == 0 then return nil end
  local ref = pick(list)
  return "R(" .. ref[1] .. "," .. ref[2] .. ")", R(ref[1], ref[2])
end

local function tableValue(depth)
  local roll = rnd(10)
  if roll <= 4 then
    local shape = pick({"", "self", "nested", "meta", "holes", "big"})
    return 'T("' .. shape .. '")', T(shape)
  end
  local parts, t = {}, {}
  local count = rnd(5) - 1
  if roll <= 7 then  -- an array
    for k = 1, count do
      local vt, vv = value(depth + 1)
      parts[#parts + 1] = vt
      t[k] = vv
    end
  else  -- a record with option-like keys
    for _ = 1, count do
      local key = pick(KEYS)
      local vt, vv = value(depth + 1)
      if t[key] == nil then
        parts[#parts + 1] = (type(key) == "number" and "[" .. key .. "]" or key) .. "=" .. vt
        t[key] = vv
      end
    end
  end
  return "{" .. table.concat(parts, ",") .. "}", t
end

local FUNCTION_NAMES = {"raise", "raiseTable", "nothing", "nan", "many", "table", "yield", "collect"}

value = function(depth)
  depth = depth or 0
  local roll = rnd(100)
  if roll <= 25 then return number() end
  if roll <= 42 then return text() end
  if roll <= 52 and depth < 2 then return tableValue(depth) end
  if roll <= 57 then
    local name = pick(FUNCTION_NAMES)
    return "F." .. name, F[name]
  end
  if roll <= 62 then
    local b = pick({"true", "false", "nil"})
    if b == "nil" then return "nil", nil end
    return b, b == "true"
  end
  if roll <= 67 and #constants > 0 then
    local name = pick(constants)
    return name, _G[name]
  end
  local t, v = object()
  if t then return t, v end
  return number()
end

-- Steering: where random values would never pass the first check. A hint is a list of
-- argument generators; calls that have one use it half of the time.
local function kindName()
  local entry = pick(RESOURCES)
  return quote(entry[1]), entry[1]
end
local function resourceName()
  local entry = pick(RESOURCES)
  return quote(entry[2]), entry[2]
end
local function size()
  local n = pick({1, 2, 16, 33, 64, 300, 0, -1})
  return tostring(n), n
end
local function port()
  local p = pick(PORTS)
  return quote(p), p
end
local function kinded(kind)
  return function()
    local t, v = object(kind)
    if t then return t, v end
    return value()
  end
end
local function blobList()
  local t, v = tableValue(1)
  if type(v) ~= "table" then return "{SELF}", {SELF} end
  return "{SELF," .. t .. "}", {SELF, v}
end
local function portList()
  local names, parts = {}, {}
  for k = 1, rnd(8) do
    names[k] = pick(PORTS)
    parts[k] = quote(names[k])
  end
  return "{" .. table.concat(parts, ",") .. "}", names
end

local HINTS = {
  openResource = {kindName, resourceName, value},
  _GETRHCD = {kindName, resourceName},
  _GETFHCD = {kindName, resourceName},
  makeCanvas = {size, size, value},
  makeText = {kinded("Font"), text, value},
  makeBody = {tableValue},
  setActiveBlobs = {blobList},
  setInputPorts = {portList, portList},
  sendInput = {port, value, value, value},
  updateMapping = {value, port, value},
  setFramerate = {function() return "60", 60 end},
}

-- The families: a function whose name holds a kind's name is given an object of that
-- kind first, when there is one.
local function familyKind(name)
  for _, kind in ipairs(kinds) do
    if #byKind[kind] > 0 and #kind > 2 and name:find(kind, 1, true) then return kind end
  end
  return nil
end

local function arguments(name, hint, selfText, selfValue)
  local texts, values, count = {}, {}, 0
  local function add(t, v)
    count = count + 1
    texts[count] = t
    values[count] = v
  end
  if selfText then add(selfText, selfValue) end
  if hint and chance(50) then
    for _, generate in ipairs(hint) do add(generate(0)) end
    if chance(20) then add(value()) end
  else
    local family = name and chance(60) and familyKind(name)
    if family then add(object(family)) end
    for _ = 1, rnd(6) - 1 do add(value()) end
  end
  local suffix = count > 0 and "," .. table.concat(texts, ",", 1, count) or ""
  return suffix, values, count
end

local function callGlobal()
  if #globals == 0 then return end
  local name = pick(globals)
  local suffix, values, count = arguments(name, HINTS[name])
  next_call = next_call + 1
  local n = next_call
  local helper = chance(10) and "Y" or "G"
  emit(helper .. "(" .. n .. "," .. quote(name) .. suffix .. ")", function()
    if helper == "Y" then Y(n, name, table.unpack(values, 1, count)) else G(n, name, table.unpack(values, 1, count)) end
  end)
  remember(n)
end

local function instanceOf(className)
  local list = byKind[className]
  if not list or #list == 0 then return nil end
  local ref = pick(list)
  return "R(" .. ref[1] .. "," .. ref[2] .. ")", R(ref[1], ref[2])
end

-- A method, a property read or a property write on an instance of a class that calls
-- have handed back.
local function callMember()
  local live = {}
  for _, className in ipairs(classNames) do
    if byKind[className] and #byKind[className] > 0 then live[#live + 1] = className end
  end
  if #live == 0 then return callGlobal() end
  local className = pick(live)
  local members = classes[className]
  local objectText, object = instanceOf(className)
  next_call = next_call + 1
  local n = next_call
  local roll = rnd(10)
  if roll <= 5 and #members.methods > 0 then
    local name = pick(members.methods)
    local selfText, selfValue = objectText, object
    if chance(15) then selfText, selfValue = value() end
    local suffix, values, count = arguments(nil, nil, selfText, selfValue)
    emit("M(" .. n .. "," .. objectText .. "," .. quote(name) .. suffix .. ")",
         function() M(n, object, name, table.unpack(values, 1, count)) end)
  elseif roll <= 7 and #members.get > 0 then
    local name = pick(members.get)
    emit("P(" .. n .. "," .. objectText .. "," .. quote(name) .. ")", function() P(n, object, name) end)
  elseif #members.set > 0 then
    local name = pick(members.set)
    local vt, vv = value()
    emit("S(" .. objectText .. "," .. quote(name) .. "," .. vt .. ")", function() S(object, name, vv) end)
  end
  remember(n)
end

local function keepPastFinaliser()
  if #objects == 0 then return end
  local index = rnd(#objects)
  local ref = objects[index]
  next_call = next_call + 1
  local n = next_call
  emit("K(" .. n .. "," .. ref[1] .. "," .. ref[2] .. ")", function() K(n, ref[1], ref[2]) end)
  table.remove(objects, index)
  local list = byKind[ref[3]]
  for k = #list, 1, -1 do
    if list[k] == ref then table.remove(list, k) end
  end
  remember(n)
end

-- The first step makes one of everything the fixture game holds, so later steps have
-- handles of every resource kind to give.
local function seedObjects()
  for _, entry in ipairs(RESOURCES) do
    next_call = next_call + 1
    local n, kind, name = next_call, entry[1], entry[2]
    emit("G(" .. n .. ',"openResource",' .. quote(kind) .. "," .. quote(name) .. ")",
         function() G(n, "openResource", kind, name) end)
    remember(n)
  end
end

-- Update and Draw batches alternate, the first an Update's: an engine behind its schedule
-- skips renders, and a batch made in the next Update instead would change every later
-- call, so a seed makes the same calls on a busy machine and on a quiet one.
local steps, busy, lastPhase = 0, false, "D"
local function batch(phase, count)
  if busy or steps >= STEP_COUNT or phase == lastPhase then return end
  busy = true
  lastPhase = phase
  print("QVF> " .. phase)
  if phase == "U" then
    steps = steps + 1
    if steps == 1 then
      discover()
      seedObjects()
    end
  end
  for _ = 1, count do
    local roll = rnd(100)
    if roll <= 60 then
      callGlobal()
    elseif roll <= 92 then
      callMember()
    elseif roll <= 95 then
      keepPastFinaliser()
    else
      emit("C()", C)
    end
  end
  forgetOldest()
  if phase == "U" and steps == STEP_COUNT then
    print("QVF: all steps made")
    ENDING = true
    endGame()
  end
  busy = false
end

runInFirstBlob(function() batch("U", 10) end, function() batch("D", 6) end)
