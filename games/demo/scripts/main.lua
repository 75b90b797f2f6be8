--uses Script orbiter
--uses Script ground
--uses Script captions
--uses Audio music{"stream":true}
--uses Audio blip
-- The demo's start script: it names the game in the window's title and runs a scene of
-- orbiters circling its centre, each a blob of the script "orbiter" attached to the
-- scene, so they come and go with it, until the window is closed. A streamed music loop
-- plays under it, and every second and a half an orbiter chimes from where it is. The
-- arrow keys, WASD and every controller's left stick and D-pad move the scene's centre;
-- Space or a controller's A button moves it faster.

function Self:Setup()
  -- The scene is 320 x 180 game pixels (the setup locks that size), upscaled onto the window.
  setBackgroundColor(0.05, 0.07, 0.15, 1)
  self.depth = 0
  self.centre = {160, 90}
  self.orbiters = {}
  self.farthest = 0
  local orbiter = _GETRHCD("Script", "orbiter")
  self:SetUpControls()
  for i = 1, 5 do
    local o = makeScriptBlob(orbiter, {radius = 12 * i, speed = 0.5 + i / 4, depth = i, centre = self.centre})
    self.orbiters[i] = o
    attach(self, o)
  end
  attach(self, makeScriptBlob(_GETRHCD("Script", "ground"), {}))
  attach(self, makeScriptBlob(_GETRHCD("Script", "captions"), {}))
end

-- Every source there is and every one plugged in later gets the demo's mappings.
function Self:SetUpControls()
  setInputPorts({"boost"}, {"move x", "move y"})
  setOnNewInputSource(function(id)
    local kind = getInputSourceType(id)
    if kind == INPUT_KEYBOARD then
      updateMapping(id, {Left = {"move x", scale = -1}, Right = "move x", Down = {"move y", scale = -1}, Up = "move y",
                         A = {"move x", scale = -1}, D = "move x", S = {"move y", scale = -1}, W = "move y",
                         Space = "boost"})
    elseif kind == INPUT_GAMEPAD then
      updateMapping(id, {["L Stick X"] = {"move x", deadzone = 0.2}, ["L Stick Y"] = {"move y", deadzone = 0.2, scale = -1},
                         ["D-Pad Left"] = {"move x", scale = -1}, ["D-Pad Right"] = "move x",
                         ["D-Pad Down"] = {"move y", scale = -1}, ["D-Pad Up"] = "move y", A = "boost"})
    end
  end)
  self.moved = 0
end

function Self:Activated()
  setCaption(PROJECT_TITLE .. " " .. PROJECT_VERSION)
  self.steps = 0
  self.chimes = 0
  self.blip = openResource("Audio", "blip")
  self.music = playAudio(openResource("Audio", "music"), {loop = LOOP_ALL, volume = 0.35})
  print(string.format("%s %s by %s (%s): %d orbiters", PROJECT_TITLE, PROJECT_VERSION, PROJECT_AUTHOR,
                      PROJECT_YEAR, #self.orbiters))
end

function Self:Update()
  self.steps = self.steps + 1
  for _, o in ipairs(self.orbiters) do
    self.farthest = math.max(self.farthest, getDistance(o.x - self.centre[1], o.y - self.centre[2]))
  end
  if self.steps % 90 == 0 then
    -- Low priority: a chime never takes the music's voice.
    local o = self.orbiters[(self.chimes % #self.orbiters) + 1]
    playAudio(self.blip, {priority = 200, volume = 0.5, pitch = 0.75 + o.depth / 8,
                          position = {(o.x - self.centre[1]) / 40, 0, 0}})
    self.chimes = self.chimes + 1
    if self.chimes == 1 then
      print(string.format("Demo sound: music of %.1f s %s, first chime", self.music.length,
                          self.music.isExpired and "stopped" or "looping"))
    end
  end
  -- Moved after the measure, so the orbiters are placed around the centre they are
  -- measured from.
  local speed = isHeld("boost") and 4 or 2
  local dx, dy = getAxis("move x") * speed, getAxis("move y") * speed
  self.centre[1] = self.centre[1] + dx
  self.centre[2] = self.centre[2] + dy
  self.moved = self.moved + getDistance(dx, dy)
end

function Self:Deactivated()
  print(string.format("Demo scene closed after %d steps; farthest orbiter %.1f px", self.steps, self.farthest))
  print(string.format("Demo centre moved %.0f px to (%.0f, %.0f)", self.moved, self.centre[1], self.centre[2]))
end
