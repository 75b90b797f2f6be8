-- The fuzzing blob: each step it makes a batch of calls, chosen from the seed, to the
-- engine's globals and to the methods and properties of its classes, found at run time
-- through _QVAPI (every function global that the standard libraries did not make, and
-- the class registry, as the Lua reference lists them), so a function added to the
-- engine is fuzzed without a line changed here. Between them it calls the standard
-- library, nests its coroutines and handlers, replaces the list helpers the engine looks
-- up at use, and reshapes the tables calls handed back. Everything a call returns goes
-- into a pool that later calls take their arguments from. Each call is printed as the
-- helper call that repeats it ("QVF> " lines, each step after a "QVF> U" or "QVF> D"
-- line) before it is made, so the call that kills the process is the last one printed.
-- Set before this text: SEED, STEP_COUNT, CALLS_PER_STEP, RESOURCES (the fixture game's
-- {kind, name}) and FOCUS, Lua patterns of the globals and classes to fuzz (all of them
-- when empty).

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

-- The standard library as the sandbox leaves it, called like the engine's globals. Left
-- out: print (its lines are the run's record) and the functions whose time grows with a
-- number they are given (string.rep, table.move): they reach no engine path that the
-- pool's long strings (L) and big tables (T"big") do not, and given big counts they only
-- make steps slow or run out of memory in the script's own work.
local LIBRARY_NAMES = {
  "assert", "collectgarbage", "error", "ipairs", "next", "pairs", "pcall", "rawget", "rawlen", "rawset",
  "select", "setmetatable", "tonumber", "tostring", "type", "xpcall",
  "coroutine.close", "coroutine.create", "coroutine.isyieldable", "coroutine.resume", "coroutine.running",
  "coroutine.status", "coroutine.wrap", "coroutine.yield",
  "math.abs", "math.ceil", "math.floor", "math.fmod", "math.max", "math.min", "math.modf", "math.tointeger",
  "math.type", "math.ult", "math.sqrt", "math.log", "math.random",
  "string.byte", "string.char", "string.find", "string.format", "string.gmatch", "string.gsub", "string.len",
  "string.lower", "string.match", "string.pack", "string.packsize", "string.reverse", "string.sub",
  "string.unpack", "string.upper",
  "table.concat", "table.insert", "table.pack", "table.remove", "table.sort", "table.unpack",
  "utf8.char", "utf8.codepoint", "utf8.codes", "utf8.len", "utf8.offset",
}
local NESTED_NAMES = {"close", "resume", "wrap", "pcall", "xpcall", "closeRaises", "gsub", "sort", "tostring"}
local NESTED_DEPTHS = {1, 2, 10, 100, 190, 250, 1000, 5000, 20000}
local REPLACED = {
  -- Not one that inserts at the front: a queued call that queues another would then run
  -- again and again in the same flush, a loop of the script's own making.
  tInsert = {"append", "raise", "nothing", "text", "yield"},
  tRemove = {"nothing", "raise", "first", "hole", "number", "yield"},
}
-- Fields the engine keeps in its own tables (blobs, class instances) and reads raw.
local BLOB_FIELDS = {"_ACTQVE", "_QVPRNT", "_ATTL", "_RSRFNM", "_CLASSNM", "depth", "Update", "Draw", "Setup",
                     "Deactivated"}
local ENGINE_FIELDS = {"V_", table.unpack(BLOB_FIELDS)}

local function focused(name)
  if #FOCUS == 0 then return true end
  for _, pattern in ipairs(FOCUS) do
    if name:find(pattern) then return true end
  end
  return false
end

-- The API, read once at the first step. The seeding calls (openResource) are made
-- whatever the focus, so handles of every kind are there.
local globals, constants, classes, classNames, library = {}, {}, {}, {}, {}
local nested, replaced = {}, {}
local drawStateUsed = false  -- whether the batches push a material (and a canvas)
-- For each global, the constants whose first word its name holds (EFFECT_REVERB for
-- makeAudioEffect, CALL_PHASE_BLOBS for addSceneCall): an argument values rarely hit.
local constantsFor = {}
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
  for _, name in ipairs(globals) do
    local lower, list = name:lower(), {}
    for _, constant in ipairs(constants) do
      local word = constant:match("^([A-Z0-9]+)_"):lower()
      if #word > 2 and lower:find(word, 1, true) then list[#list + 1] = constant end
    end
    if #list > 0 then constantsFor[name] = list end
  end
  for name, members in pairs(api.classes) do
    if focused(name) then
      for _, list in pairs(members) do table.sort(list) end
      classes[name] = members
      classNames[#classNames + 1] = name
    end
  end
  table.sort(classNames)
  for _, name in ipairs(LIBRARY_NAMES) do
    if focused(name) then library[#library + 1] = name end
  end
  for _, name in ipairs(NESTED_NAMES) do
    if focused("nested." .. name) then nested[#nested + 1] = name end
  end
  for _, name in ipairs({"tInsert", "tRemove"}) do
    if focused(name) then replaced[#replaced + 1] = name end
  end
  -- A focus on the calls that use the stack's top material keeps the pushes that put one
  -- there; any other focus leaves them out.
  drawStateUsed = #FOCUS == 0
  for _, name in ipairs(globals) do
    if name:find("Here$") or name:find("^draw") or name:find("^blit") then drawStateUsed = true end
  end
  print(string.format("QVF: %d globals, %d constants, %d classes, %d library functions", #globals, #constants,
                      #classNames, #library))
end

-- Objects that calls handed back, by kind (a handle's type name, a class name, "table",
-- "userdata", "function", "thread"): {n, i, kind} for R(n, i). Picks favour the newest,
-- so what one call makes often goes straight into the next.
local objects, byKind, kinds = {}, {}, {}  -- kinds: in the order first seen
local MAX_OBJECTS <const> = 400
local RESULTS_KEPT <const> = 8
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

-- Prints a statement and runs it: `run` is the same helper call with the values.
local function emit(text, run)
  print("QVF>  " .. text)
  run()
end

local function newCall()
  next_call = next_call + 1
  return next_call
end

local remember

-- A table a call handed back may hold objects itself: some of its fields go into the
-- pool too. Keys are sorted first: the order of a table walk differs from run to run.
local function rememberFields(n, i, t)
  local keys, seen = {}, 0
  for k in next, t do
    seen = seen + 1
    if seen > 1000 then return end
    if math.type(k) == "integer" or type(k) == "string" then keys[#keys + 1] = k end
  end
  if #keys == 0 then return end
  table.sort(keys, function(a, b)
    if type(a) ~= type(b) then return type(a) == "number" end
    return a < b
  end)
  local key = pick(keys)
  if kindOf(rawget(t, key)) == nil then return end
  local m = newCall()
  local keyText = type(key) == "string" and quote(key) or tostring(key)
  emit("H(" .. m .. "," .. n .. "," .. i .. "," .. keyText .. ")", function() H(m, n, i, key) end)
  remember(m, true)
end

remember = function(n, noFields)
  local results = O[n]
  if not results then return end
  for i = 1, math.min(results.n or 0, RESULTS_KEPT) do
    local kind = kindOf(results[i])
    if kind then
      local ref = {n, i, kind}
      objects[#objects + 1] = ref
      if not byKind[kind] then
        byKind[kind] = {}
        kinds[#kinds + 1] = kind
      end
      table.insert(byKind[kind], ref)
      if kind == "table" and not noFields and chance(30) then rememberFields(n, i, results[i]) end
    end
  end
end

local function dropRef(ref)
  local list = byKind[ref[3]]
  for k = #list, 1, -1 do
    if list[k] == ref then table.remove(list, k) end
  end
end

local function forgetOldest()
  while #objects > MAX_OBJECTS do
    local ref = table.remove(objects, 1)
    dropRef(ref)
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
  "Space", "Left", "mouse1", "%s%s%n", "{}", "..", "../x", "/etc/passwd", "a\nb", "V_", "_ACTQVE", "_ATTL",
  "%d", "i4", "<i8", "z", "s1",
}
local KEYS = {
  "x", "y", "z", "type", "width", "height", "size", "mass", "moment", "radius", "points", "stream", "loop",
  "gain", "pitch", "depth", "bgColor", "frequentUpdate", "hasDepth", "stretch", "wrap", "align", "filter",
  "group", "categories", "mask", "angle", "vx", "vy", "friction", "elasticity", "sensor", "str", "font",
  "repeatFrame", "invert", "deadZone", "scale", "origin", "classToScript", "renderChunks", 1, 2, 3,
  "Update", "Draw", "Setup", "Deactivated", "V_", "_ACTQVE", "_QVPRNT", "_ATTL", "tex", "dye", "color",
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
  elseif chance(12) then
    -- A magnitude: powers of two and of ten, where scales and limits are crossed.
    local sign = chance(25) and -1 or 1
    if chance(50) then
      local power = rnd(40)
      return (sign < 0 and "-" or "") .. "2^" .. power, sign * 2.0 ^ power
    end
    local written = (sign < 0 and "-" or "") .. "1e" .. rnd(12)
    return written, tonumber(written)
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
  local ref = chance(35) and list[#list - rnd(math.min(#list, 10)) + 1] or pick(list)
  return "R(" .. ref[1] .. "," .. ref[2] .. ")", R(ref[1], ref[2])
end

-- An object of any kind whose name matches a Lua pattern ("Effect$").
local function objectLike(pattern)
  local matching = {}
  for _, kind in ipairs(kinds) do
    if #byKind[kind] > 0 and kind:find(pattern) then matching[#matching + 1] = kind end
  end
  if #matching == 0 then return nil end
  return object(pick(matching))
end

local SHAPES = {"", "self", "nested", "meta", "holes", "big", "blob", "child", "parent", "badList", "shell",
                "classed", "value", "valueSelf", "methods", "chain"}

local function tableValue(depth)
  local roll = rnd(10)
  if roll <= 4 then
    local shape = pick(SHAPES)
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

local FUNCTION_NAMES = {}
for name in pairs(F) do FUNCTION_NAMES[#FUNCTION_NAMES + 1] = name end
table.sort(FUNCTION_NAMES)

local function functionValue()
  if chance(20) then
    local t, v = object("function")
    if t then return t, v end
  end
  local name = pick(FUNCTION_NAMES)
  return "F." .. name, F[name]
end

value = function(depth)
  depth = depth or 0
  local roll = rnd(100)
  if roll <= 25 then return number() end
  if roll <= 40 then return text() end
  if roll <= 50 and depth < 2 then return tableValue(depth) end
  if roll <= 57 then return functionValue() end
  if roll <= 62 then
    local b = pick({"true", "false", "nil"})
    if b == "nil" then return "nil", nil end
    return b, b == "true"
  end
  if roll <= 67 and #constants > 0 then
    local name = pick(constants)
    return name, _G[name]
  end
  if roll <= 69 then return "SELF", SELF end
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
local function kindedLike(pattern)
  return function()
    local t, v = objectLike(pattern)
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
-- Material inputs by name: the built-in materials' image slot (Texture) and values
-- (Matrix, DyeOn, DyeOff, textureSize, viewportSize), and names no material has. The
-- slot is given an image or a canvas, the values lists of numbers of their sizes and
-- others, so that both the binds and the refusals are reached.
local IMAGE_INPUTS = {Texture = true}
local VALUE_INPUTS = {Matrix = true, DyeOn = true, DyeOff = true, textureSize = true, viewportSize = true}
local INPUT_NAMES = {"Texture", "Texture", "Matrix", "DyeOn", "DyeOff", "textureSize", "viewportSize", "tex",
                     "texture", "dye", "V_", "x", 1}
local function numberList()
  local parts, t = {}, {}
  for k = 1, pick({2, 4, 16, 3, 17}) do
    parts[k], t[k] = number()
  end
  return "{" .. table.concat(parts, ",") .. "}", t
end
local function inputTable()
  local parts, t = {}, {}
  for _ = 1, rnd(3) do
    local key = pick(INPUT_NAMES)
    local vt, vv
    if IMAGE_INPUTS[key] and chance(70) then
      vt, vv = objectLike(chance(60) and "^Image$" or "^Canvas$")
    elseif VALUE_INPUTS[key] and chance(60) then
      vt, vv = numberList()
    elseif chance(40) then
      vt, vv = object()
    end
    if not vt then vt, vv = value(1) end
    if t[key] == nil then
      parts[#parts + 1] = (type(key) == "number" and "[" .. key .. "]" or key) .. "=" .. vt
      t[key] = vv
    end
  end
  return "{" .. table.concat(parts, ",") .. "}", t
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
  makeAudioZone = {kindedLike("Effect$"), value},
  setOnNewInputSource = {functionValue},
  pushMaterial = {kinded("Material")},
  setMaterial = {kinded("Material")},
  pushCanvas = {kinded("Canvas")},
}
-- Queued calls take a function and its arguments.
for _, name in ipairs({"addSceneCall", "addPauseCall", "addSlotCall"}) do HINTS[name] = {functionValue, value} end
for _, stage in ipairs({"Shaper", "Painter"}) do
  for _, kind in ipairs({"Values", "Images", "Canvases"}) do
    HINTS["set" .. stage .. kind] = {kinded("Material"), inputTable}
    HINTS["set" .. stage .. kind .. "Here"] = {inputTable}
  end
end

-- The families: a function whose name holds a kind's name is given an object of that
-- kind first, when there is one.
local function familyKind(name)
  for _, kind in ipairs(kinds) do
    if #byKind[kind] > 0 and #kind > 2 and name:find(kind, 1, true) then return kind end
  end
  return nil
end

-- The "Many" draws take an instance count: a script may ask for four billion quads, which
-- the software device would draw for hours. Their numbers are kept to counts a game uses,
-- numeric strings too ("1e308" reads as a count). A huge count reaches no more of the
-- engine than a bounded one: it saturates at four billion, and the rest is the device's
-- work.
local function boundedCount(name)
  return name ~= nil and name:find("Many", 1, true) ~= nil
end
local function tooMany(v)
  if type(v) ~= "number" and type(v) ~= "string" then return false end
  local n = tonumber(v)
  return n ~= nil and n > 1000
end

local function arguments(name, hint, selfText, selfValue, member)
  local texts, values, count = {}, {}, 0
  local bounded = boundedCount(name or member)
  local function add(t, v)
    if bounded and tooMany(v) then t, v = "1000", 1000 end
    count = count + 1
    texts[count] = t
    values[count] = v
  end
  if selfText then add(selfText, selfValue) end
  local related = name and constantsFor[name]
  if hint and chance(50) then
    for _, generate in ipairs(hint) do add(generate(0)) end
    if chance(20) then add(value()) end
  elseif related and chance(40) then
    local constant = pick(related)
    add(constant, _G[constant])
    for _ = 1, rnd(3) - 1 do add(value()) end
  else
    local family = name and chance(60) and familyKind(name)
    if family then add(object(family)) end
    for _ = 1, rnd(6) - 1 do add(value()) end
  end
  local suffix = count > 0 and "," .. table.concat(texts, ",", 1, count) or ""
  return suffix, values, count
end

-- Whether a value list holds the stepping blob: the standard library can take the blob's
-- methods away (setmetatable, rawset), and the steps would stop.
-- (A table lookup compares without metamethods: == would run a value's __eq.)
local function isSelf(v)
  return SELF ~= nil and type(v) == "table" and ({[SELF] = true})[v] == true
end
local function holdsSelf(values, count)
  for i = 1, count do
    if isSelf(values[i]) then return true end
  end
  return false
end

-- Now and then a function is called again at once without its arguments (E), as a
-- script calls setPainterValuesHere(t) and then setPainterValuesHere(): a native that
-- takes its last argument by the stack's height and forgets that there may be none reads
-- what the first call left there. Most often the forms that apply a table to the top
-- material.
local function againWithout(name)
  return chance(name:find("Here$") and 40 or 3)
end

local function callNamed(name, hint, sparingSelf)
  local suffix, values, count = arguments(name, hint)
  if sparingSelf and holdsSelf(values, count) then return end
  local n = newCall()
  local roll = rnd(100)
  if roll <= 10 then
    emit("Y(" .. n .. "," .. quote(name) .. suffix .. ")", function() Y(n, name, table.unpack(values, 1, count)) end)
  elseif count > 0 and againWithout(name) then
    local m = newCall()
    emit("E(" .. n .. "," .. m .. "," .. quote(name) .. suffix .. ")",
         function() E(n, m, name, table.unpack(values, 1, count)) end)
    remember(m)
  else
    emit("G(" .. n .. "," .. quote(name) .. suffix .. ")", function() G(n, name, table.unpack(values, 1, count)) end)
  end
  remember(n)
end

local function callGlobal()
  if #globals == 0 then return end
  local name = pick(globals)
  callNamed(name, HINTS[name])
end

local function callLibrary()
  if #library == 0 then return callGlobal() end
  callNamed(pick(library), nil, true)
end

local function instanceOf(className)
  local list = byKind[className]
  if not list or #list == 0 then return nil end
  local ref = chance(35) and list[#list - rnd(math.min(#list, 10)) + 1] or pick(list)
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
  local n = newCall()
  local roll = rnd(10)
  if roll <= 5 and #members.methods > 0 then
    local name = pick(members.methods)
    local selfText, selfValue = objectText, object
    if chance(15) then selfText, selfValue = value() end
    local suffix, values, count = arguments(nil, nil, selfText, selfValue, name)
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
  local n = newCall()
  emit("K(" .. n .. "," .. ref[1] .. "," .. ref[2] .. ")", function() K(n, ref[1], ref[2]) end)
  table.remove(objects, index)
  dropRef(ref)
  remember(n)
end

-- A table of the pool reshaped: made after the engine's own, or one of its engine fields
-- set to anything.
local RESHAPES = {"copy", "value", "parent", "children", "inherit", "list"}
local function reshape()
  local ref = #objects > 0 and (chance(35) and objects[#objects - rnd(math.min(#objects, 10)) + 1] or pick(objects))
  if not ref then return end
  if chance(50) then
    local n, shape = newCall(), pick(RESHAPES)
    emit("U(" .. n .. "," .. ref[1] .. "," .. ref[2] .. "," .. quote(shape) .. ")",
         function() U(n, ref[1], ref[2], shape) end)
    remember(n)
  elseif type(R(ref[1], ref[2])) == "table" and not isSelf(R(ref[1], ref[2])) then
    -- A class instance keeps its V_: a script that replaces it loses the object, which
    -- is then never finalised (a leak, not a fault).
    local key = pick(ENGINE_FIELDS)
    if key == "V_" and ref[3] ~= "table" then key = pick(BLOB_FIELDS) end
    local vt, vv = value(1)
    emit("B(" .. ref[1] .. "," .. ref[2] .. "," .. quote(key) .. "," .. vt .. ")",
         function() B(ref[1], ref[2], key, vv) end)
  end
end

local function caughtArguments()
  local n = newCall()
  emit("A(" .. n .. ")", function() A(n) end)
  remember(n)
end

local function nestedCall()
  if #nested == 0 then return callGlobal() end
  local n, name, depth = newCall(), pick(nested), pick(NESTED_DEPTHS)
  emit("Q(" .. n .. "," .. quote(name) .. "," .. depth .. ")", function() Q(n, name, depth) end)
  remember(n)
end

-- A list helper replaced, or put back.
local replacedNow = {}
local function replaceHelper(name, which)
  replacedNow[name] = which ~= "original" or nil
  emit("Z(" .. quote(name) .. "," .. quote(which) .. ")", function() Z(name, which) end)
end
local function replaceAHelper()
  if #replaced == 0 then return end
  local name = pick(replaced)
  replaceHelper(name, chance(30) and "original" or pick(REPLACED[name]))
end

-- A material on top of the stack, often on a canvas of the pool, so that the calls that
-- use the stack's top reach past their first check.
local function pushDrawState(canvasChance)
  if not drawStateUsed then return end
  if chance(canvasChance) and byKind.Canvas and #byKind.Canvas > 0 then
    local t, v = object("Canvas")
    local n = newCall()
    emit("G(" .. n .. ',"pushCanvas",' .. t .. ")", function() G(n, "pushCanvas", v) end)
  end
  if byKind.Material and #byKind.Material > 0 then
    local t, v = object("Material")
    local n = newCall()
    emit("G(" .. n .. ',"pushMaterial",' .. t .. ")", function() G(n, "pushMaterial", v) end)
  end
end

-- The first step makes one of everything the fixture game holds, so later steps have
-- handles of every resource kind to give.
local function seedObjects()
  for _, entry in ipairs(RESOURCES) do
    local n, kind, name = newCall(), entry[1], entry[2]
    emit("G(" .. n .. ',"openResource",' .. quote(kind) .. "," .. quote(name) .. ")",
         function() G(n, "openResource", kind, name) end)
    remember(n)
  end
end

local function oneCall()
  local roll = rnd(100)
  if roll <= 52 then
    callGlobal()
  elseif roll <= 78 then
    callMember()
  elseif roll <= 84 then
    callLibrary()
  elseif roll <= 87 then
    keepPastFinaliser()
  elseif roll <= 91 then
    reshape()
  elseif roll <= 93 then
    caughtArguments()
  elseif roll <= 94 then
    nestedCall()
  elseif roll <= 95 then
    replaceAHelper()
  elseif roll <= 97 then
    pushDrawState(30)
  else
    emit("C()", C)
  end
end

-- Update and Draw batches alternate, the first an Update's: an engine behind its schedule
-- skips renders, and a batch made in the next Update instead would change every later
-- call, so a seed makes the same calls on a busy machine and on a quiet one. Garbage is
-- collected after every Update's batch, so what the calls dropped is finalised while
-- the objects made with it are still used.
local UPDATE_CALLS <const> = (CALLS_PER_STEP * 3 + 4) // 5
local DRAW_CALLS <const> = CALLS_PER_STEP - UPDATE_CALLS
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
    -- A replaced helper is put back after a while, so both kinds of steps come.
    for _, name in ipairs(replaced) do
      if replacedNow[name] and chance(20) then replaceHelper(name, "original") end
    end
  end
  -- An error of the fuzzer's own is printed and the run goes on: the driver counts it as
  -- a finding, and a batch left half done must not stop the later ones.
  local ok, problem = pcall(function()
    if chance(phase == "D" and 70 or 25) then pushDrawState(phase == "D" and 30 or 60) end
    for _ = 1, count do oneCall() end
    if phase == "U" then emit("C()", C) end
    forgetOldest()
  end)
  if not ok then print("QVF: fuzzer error: " .. (type(problem) == "string" and problem or type(problem))) end
  if phase == "U" and steps == STEP_COUNT then
    print("QVF: all steps made")
    ENDING = true
    endGame()
  end
  busy = false
end

runInFirstBlob(function() batch("U", UPDATE_CALLS) end, function() batch("D", DRAW_CALLS) end)
