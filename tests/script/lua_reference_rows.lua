-- Calls every function and method row of the Lua reference as its cells read. The test
-- puts ROWS (the parsed function rows) and METHODS (the method rows) before this chunk.
-- Each finding is one output line "ROW FAIL <name>: <what>"; "ROWS CALLED <n>" and
-- "ROWS DONE" end the run.
--
-- Three checks per row: the call with values of the kinds the row names raises nothing
-- and returns results of the kinds it names (once with every argument, once without the
-- optional ones); an argument the row names as a number, string or constant is not read
-- as a table by the engine; and an argument it names as a table or vector is. The last
-- two use a probe, an empty table whose metatable records every field read and write:
-- the engine reads tables with metamethods, so a probe in a number's place that sees a
-- read means the engine takes a table there and reads real numbers as zeros. A table
-- argument also passes when the engine refuses the probe or a number in its place.

-- The handles of the fixture's resources, which the test lists in --uses lines.
local H = {}
for kind, name in pairs({Audio = "blip", Image = "gem.png", Font = "Sans", Map = "ground", Lore = "intro",
                         Script = "main", Material = "*ClearTexture2D"}) do
  H[kind] = _GETRHCD(kind, name)
end

local function fail(name, text)
  print("ROW FAIL " .. name .. ": " .. text)
end

local function trim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end

local function alternatives(kind)
  local list = {}
  for alt in (kind .. " or "):gmatch("(.-) or ") do list[#list + 1] = trim(alt) end
  return list
end

-- The names inside braces: "{x, y}" gives {"x", "y"}, with "..." kept as a name.
local function braceNames(kind)
  local names = {}
  for name in kind:sub(2, -2):gmatch("[^,]+") do names[#names + 1] = trim(name) end
  return names
end

local function isVector(kind)
  return kind == "{x, y}" or kind == "{x, y, z}"
end

local function family(kind)
  return kind:match("^([A-Z][A-Z0-9]*_) constant$")
end

local function familyValues(prefix)
  local values = {}
  for name, value in pairs(_G) do
    if type(name) == "string" and name:sub(1, #prefix) == prefix and type(value) == "number" then
      values[#values + 1] = value
    end
  end
  table.sort(values)
  return values
end

local function className(v)
  if type(v) ~= "table" then return nil end
  local ok, name = pcall(function() return v._CLASSNM end)
  return ok and name or nil
end

local BODY_SHAPE = function() return {SHAPE_CIRCLE, 4, 0, 0} end

-- A value of each kind that is no list, alternative or brace. Every call gets new
-- objects: calls may end what they are given (stopAudio, destroyShape, unlinkBodies).
local MAKE
MAKE = {
  number = function() return 2 end,
  integer = function() return 1 end,
  string = function() return "x" end,
  boolean = function() return true end,
  any = function() return true end,
  ["function"] = function() return function() end end,
  table = function() return {} end,
  ["nil"] = function() return nil end,
  ["Audio handle"] = function() return H.Audio end,
  ["Image handle"] = function() return H.Image end,
  ["Font handle"] = function() return H.Font end,
  ["Map handle"] = function() return H.Map end,
  ["Lore handle"] = function() return H.Lore end,
  ["Script handle"] = function() return H.Script end,
  ["Material handle"] = function() return H.Material end,
  ["File handle"] = function() return toFile(H.Image) end,
  handle = function() return H.Image end,
  Canvas = function() return makeCanvas(16, 16) end,
  Sampler = function() return getSampler() end,
  Text = function() return makeText(H.Font, "row") end,
  Body = function() return makeBody() end,
  Shape = function() return addShapes(makeBody(), {BODY_SHAPE()})[1] end,
  AudioSrc = function() return playAudio(H.Audio) end,
  AudioFilter = function() return makeAudioFilter() end,
  AudioZone = function() return makeAudioZone() end,
  effect = function() return makeAudioEffect(EFFECT_ECHO) end,
  link = function() return linkBodyDistance(makeBody(), makeBody(), LINK_RANGE) end,
  blob = function() return makeScriptBlob(H.Script) end,
  reader = function() return readLore(H.Lore) end,
  filter = function() return makeFilter(1, 1) end,
  shape = BODY_SHAPE,
}

local function make(kind)
  kind = alternatives(kind)[1]
  local of = kind:match("^list of (.+)$")
  if of then return {make(of)} end
  if kind:sub(1, 1) == "{" then
    local values = {}
    for i, name in ipairs(braceNames(kind)) do
      if name ~= "..." then values[#values + 1] = i + 2 end
    end
    return values
  end
  if family(kind) then return familyValues(family(kind))[1] end
  if kind:match("^[A-Z][A-Z0-9_]+$") then return _G[kind] end
  local maker = MAKE[kind]
  if not maker then error("no value of the kind '" .. kind .. "'", 0) end
  return maker()
end

local is
local function isOne(kind, v)
  local of = kind:match("^list of (.+)$")
  if of then
    if type(v) ~= "table" or className(v) then return false end
    for _, element in ipairs(v) do
      if not is(of, element) then return false end
    end
    return true
  end
  if isVector(kind) then
    if type(v) ~= "table" then return false end
    for i, name in ipairs(braceNames(kind)) do
      if type(v[name]) ~= "number" and type(v[i]) ~= "number" then return false end
    end
    return true
  end
  if kind:sub(1, 1) == "{" then return type(v) == "table" end
  if family(kind) then
    for _, value in ipairs(familyValues(family(kind))) do
      if v == value then return true end
    end
    return false
  end
  if kind:match("^[A-Z][A-Z0-9_]+$") then return v ~= nil and v == _G[kind] end
  if kind == "integer" then return math.type(v) == "integer" or (type(v) == "number" and v == math.floor(v)) end
  if kind == "any" then return true end
  if kind == "nil" then return v == nil end
  if kind == "number" or kind == "string" or kind == "boolean" or kind == "function" or kind == "table" then
    return type(v) == kind
  end
  if kind == "blob" or kind == "reader" then return type(v) == "table" end
  if kind == "effect" then return (className(v) or ""):match("Effect$") ~= nil end
  if kind == "link" then return (className(v) or ""):match("Joint$") ~= nil end
  if kind == "filter" then return type(v) == "number" or (type(v) == "table" and not className(v)) end
  if kind:match(" handle$") or kind == "handle" or kind == "Canvas" or kind == "Sampler" then
    return type(v) == "userdata"
  end
  if MAKE[kind] or kind:match("^%u") then return className(v) == kind end
  error("no check for the kind '" .. kind .. "'", 0)
end
is = function(kind, v)
  for _, alt in ipairs(alternatives(kind)) do
    if isOne(alt, v) then return true end
  end
  return false
end

local function describe(v)
  local name = className(v)
  if name then return "a " .. name end
  if type(v) == "table" and type(v[1]) == "number" then return "a table of numbers" end
  return type(v) == "nil" and "nil" or "a " .. type(v)
end

-- The arguments that make a call valid where any value of the kind would not be: a name
-- the game has, a rate that does not slow the run.
local VALUES = {
  setLanguage = {"Base"},
  setFramerate = {60},
  startDataSave = {"rows", "Save"},
  startDataLoad = {"rows", "Save"},
  getDefaultData = {"Save"},
  startDataDelete = {"rows"},
  runActiveBlobs = {"Draw_Nothing"},
  lockGameSize = {320, 180},
  setInputPorts = {{"fire"}, {"steer"}},
  setGameVolume = {0},
  getInputSourcePortName = {nil, 1},
  drawTile = {nil, 1},
  drawTileAt = {nil, 1},
  makeMapLayerBlob = {nil, 1},
  makeMapObjectBlob = {nil, 1},
  addMapLayerShapes = {nil, nil, 0},
  addMapObjectShapes = {nil, nil, 1},
  readLore = {nil, "start"},
  openResource = {"Material", "*ClearTexture2D"},
  updateMapping = {function() return getInputSources()[1] end},
  makeAudioEffectPreset = {1},
}

-- Rows whose table argument the engine walks with next and whose numbers in its place it
-- ignores without a word: neither the probe nor an error can show the table is read.
local UNSEEN = {}
for _, name in ipairs({"updateMapping", "setShaperValues", "setPainterValues", "setShaperValuesHere",
                       "setPainterValuesHere", "setShaperImages", "setPainterImages", "setShaperImagesHere", "setPainterImagesHere",
                       "setShaperCanvases", "setPainterCanvases", "setShaperCanvasesHere",
                       "setPainterCanvasesHere"}) do
  UNSEEN[name] = true
end

local function argumentsOf(name, args, count, probeAt, probe)
  local values = {}
  local overrides = VALUES[name] or {}
  for i = 1, count do
    if i == probeAt then
      values[i] = probe
    elseif type(overrides[i]) == "function" then
      values[i] = overrides[i]()
    elseif overrides[i] ~= nil then
      values[i] = overrides[i]
    else
      values[i] = make(args[i].kind)
    end
  end
  return values
end

local function checkResults(name, results, documented)
  local function check(i, kind)
    if not is(kind, results[i]) then
      fail(name, "result " .. i .. " is " .. describe(results[i]) .. ", the row names " .. kind)
    end
  end
  for d, result in ipairs(documented) do
    if result.vararg then
      for i = d, results.n do check(i, result.kind) end
      return
    end
    check(d, result.kind)
  end
  if results.n > #documented then
    fail(name, "returns " .. results.n .. " results, the row names " .. #documented)
  end
end

local function scalarKind(kind)
  for _, alt in ipairs(alternatives(kind)) do
    local scalar = alt == "number" or alt == "integer" or alt == "string" or alt == "boolean"
        or family(alt) or alt:match("^[A-Z][A-Z0-9_]+$")
    if not scalar then return false end
  end
  return true
end

local function tableKind(kind)
  for _, alt in ipairs(alternatives(kind)) do
    if not (alt == "table" or alt:sub(1, 1) == "{") then return false end
  end
  return true
end

local function makeProbe()
  local reads = {}
  return setmetatable({}, {
    __index = function(_, key) reads[#reads + 1] = tostring(key) end,
    __newindex = function(_, key) reads[#reads + 1] = tostring(key) end,
    __len = function() reads[#reads + 1] = "#" return 0 end,
  }), reads
end

-- One call of f with `count` of the row's arguments; the results as table.pack gives
-- them, or nil after reporting the error.
local function call(name, f, values, count)
  local results = table.pack(pcall(f, table.unpack(values, 1, count)))
  if not results[1] then
    fail(name, "raised " .. tostring(results[2]) .. " when called with " .. count .. " arguments")
    return nil
  end
  return table.pack(table.unpack(results, 2, results.n))
end

local function required(args)
  local count = #args
  while count > 0 and (args[count].optional or args[count].vararg) do count = count - 1 end
  return count
end

local function probeArguments(name, f, args)
  for i, arg in ipairs(args) do
    local scalar, tabular = scalarKind(arg.kind), tableKind(arg.kind)
    if scalar or tabular then
      local probe, reads = makeProbe()
      local values = argumentsOf(name, args, #args, i, probe)
      local ok, err = pcall(f, table.unpack(values, 1, #args))
      local shell = not ok and tostring(err):find("shell") ~= nil
      local refused = false
      if tabular and ok and #reads == 0 then
        refused = not pcall(f, table.unpack(argumentsOf(name, args, #args, i, 2), 1, #args))
      end
      if scalar and (#reads > 0 or shell) then
        fail(name, "argument " .. i .. " (" .. arg.name .. ") is named " .. arg.kind ..
            ", but the engine reads a table there" .. (#reads > 0 and " (field " .. reads[1] .. ")" or " (a shell)"))
      elseif tabular and ok and #reads == 0 and not refused and not UNSEEN[name] then
        fail(name, "argument " .. i .. " (" .. arg.name .. ") is named " .. arg.kind ..
            ", but the engine reads no table there: numbers in its place would read the same")
      end
    end
  end
end

local called = 0

local function checkFunctionRow(row)
  local f = _G[row.name]
  if type(f) ~= "function" then
    fail(row.name, "is no global function")
    return
  end
  local ok, err = pcall(function()
    local counts = {#row.args}
    local least = required(row.args)
    if least < #row.args then counts[2] = least end
    for _, count in ipairs(counts) do
      local values = argumentsOf(row.name, row.args, count)
      local results = call(row.name, f, values, count)
      if results then checkResults(row.name, results, row.results) end
    end
    probeArguments(row.name, f, row.args)
  end)
  if not ok then fail(row.name, tostring(err)) end
  called = called + 1
end

local function checkMethodRow(method, rowsByName)
  local row = rowsByName[method.calls]
  if not row then
    fail(method.name, "calls " .. method.calls .. ", which has no row")
    return
  end
  local args = {}
  for i = 2, #row.args do args[#args + 1] = row.args[i] end
  if method.names then
    local named, taken = table.concat(method.names, ", "), {}
    for _, arg in ipairs(args) do taken[#taken + 1] = arg.name end
    if named ~= table.concat(taken, ", ") then
      fail(method.name, "passes (" .. named .. ") after self, " .. row.name .. " takes (" .. table.concat(taken, ", ") .. ")")
    end
  end
  local ok, err = pcall(function()
    local selfKind = row.args[1] and row.args[1].kind or "?"
    local instance = make(selfKind)
    local m = instance[method.method]
    if type(m) ~= "function" then
      fail(method.name, "is no method of " .. describe(instance))
      return
    end
    local overrides = VALUES[row.name] or {}
    local values = {}
    for i, arg in ipairs(args) do
      local override = overrides[i + 1]
      if type(override) == "function" then
        values[i] = override()
      elseif override ~= nil then
        values[i] = override
      else
        values[i] = make(arg.kind)
      end
    end
    local results = table.pack(pcall(m, instance, table.unpack(values, 1, #args)))
    if not results[1] then
      fail(method.name, "raised " .. tostring(results[2]))
      return
    end
    checkResults(method.name, table.pack(table.unpack(results, 2, results.n)), row.results)
  end)
  if not ok then fail(method.name, tostring(err)) end
  called = called + 1
end

local function checkAll()
  local rowsByName, last = {}, nil
  for _, row in ipairs(ROWS) do rowsByName[row.name] = row end
  for _, row in ipairs(ROWS) do
    if row.name == "endGame" then
      last = row  -- it ends the run, so it runs after every other row
    else
      checkFunctionRow(row)
    end
  end
  for _, method in ipairs(METHODS) do checkMethodRow(method, rowsByName) end
  print("ROWS CALLED " .. called + (last and 1 or 0))
  print("ROWS DONE")
  if last then checkFunctionRow(last) end
  endGame()
end

local ready, done = false, false
function Self:Update()
  if areResourcesReady() then ready = true end
end

function Self:Draw()
  if ready and not done then
    done = true
    checkAll()
  end
end
