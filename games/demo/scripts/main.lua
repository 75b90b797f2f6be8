--uses Script orbiter
--uses Script ground
--uses Script captions
--uses Audio music{"stream":true}
--uses Audio blip
--uses Image gem.png
--uses Material *DyedPoints2D
--uses Material *ClearDyedLineStrip2D
--uses Material *ClearDyedSolid2D
--uses Material *ClearTexture2D
-- The demo's start script: it names the game in the window's title and runs a scene of
-- orbiters circling its centre, each a blob of the script "orbiter" attached to the
-- scene, so they come and go with it, until the window is closed. A streamed music loop
-- plays under it, and every second and a half an orbiter chimes from where it is. The
-- arrow keys, WASD and every controller's left stick and D-pad move the scene's centre;
-- Space or a controller's A button moves it faster.
--
-- It draws the scene behind the orbiters (they draw themselves, above it): a field of
-- stars, the orbits as rings, a gem turning at the centre and, in the top right corner,
-- a radar: a canvas of its own showing the scene at a fifth of its size.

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
  self:SetUpDrawing()
end

-- Radar: the canvas's size and where it sits in the 320 x 180 game.
local RADAR_W, RADAR_H, RADAR_X, RADAR_Y = 64, 36, 248, 136

function Self:SetUpDrawing()
  self.gem = _GETRHCD("Image", "gem.png")
  self.points = _GETRHCD("Material", "*DyedPoints2D")
  self.lines = _GETRHCD("Material", "*ClearDyedLineStrip2D")
  self.shapes = _GETRHCD("Material", "*ClearDyedSolid2D")
  self.pictures = _GETRHCD("Material", "*ClearTexture2D")
  -- The same stars every run: a fixed little generator, not math.random.
  self.stars = {}
  local seed = 7
  for i = 1, 48 do
    seed = (seed * 1103515245 + 12345) % 2147483648
    local x = seed % 320
    seed = (seed * 1103515245 + 12345) % 2147483648
    self.stars[i] = {x + 0.5, 60 + seed % 120 + 0.5, 0.4 + (i % 4) * 0.2}
  end
  self.radar = makeCanvas(RADAR_W, RADAR_H, {bgColor = {0.08, 0.2, 0.16, 1}})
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
  self.moving = false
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
  -- Each start and stop of the centre is told once, so a player (or a test driving the
  -- keys) sees the controls take hold and let go.
  local moving = dx ~= 0 or dy ~= 0
  if moving ~= self.moving then
    self.moving = moving
    print(string.format(moving and "Demo centre moving from (%.0f, %.0f)" or "Demo centre stopped at (%.0f, %.0f)",
                        self.centre[1], self.centre[2]))
  end
  self.centre[1] = self.centre[1] + dx
  self.centre[2] = self.centre[2] + dy
  self.moved = self.moved + getDistance(dx, dy)
end

function Self:DrawStars()
  pushMaterial(self.points)
  for _, star in ipairs(self.stars) do
    pushDye()
    scaleDye(star[3], star[3], star[3] * 0.9 + 0.1, 1)
    drawPoint(star[1], star[2])
    popDye()
  end
  popMaterial()
end

function Self:DrawRings()
  pushMaterial(self.lines)
  pushDye()
  scaleDye(0.5 * 0.35, 0.7 * 0.35, 0.35, 0.35)  -- premultiplied, as the clear materials blend
  for _, o in ipairs(self.orbiters) do drawCircleAt(o.radius, self.centre[1], self.centre[2]) end
  popDye()
  popMaterial()
end

-- The gem turns once every four seconds about its own middle, one and a half times its size.
function Self:DrawGem()
  local w, h = getImageSize(self.gem)
  pushMaterial(self.pictures)
  pushMatrix()
  translateMatrix(self.centre[1], self.centre[2])
  rotateMatrix(self.steps * math.pi / 120)
  scaleMatrix(1.5, 1.5)
  drawImageAt(self.gem, -w / 2, -h / 2)
  popMatrix()
  popMaterial()
end

-- The radar is drawn into its own canvas (a frame, a cross at the centre and a dot per
-- orbiter), then that canvas is drawn into the game's.
function Self:DrawRadar()
  pushCanvas(self.radar)
  pushMaterial(self.shapes)
  pushDye()
  scaleDye(0.3, 1, 0.6, 1)
  drawRectangle(0, 0, RADAR_W, 1)
  drawRectangle(0, RADAR_H - 1, RADAR_W, 1)
  drawRectangle(0, 0, 1, RADAR_H)
  drawRectangle(RADAR_W - 1, 0, 1, RADAR_H)
  pushMatrix()
  translateMatrix(RADAR_W / 2, RADAR_H / 2)
  scaleMatrix(0.2, 0.2)
  translateMatrix(-self.centre[1], -self.centre[2])
  drawRectangle(self.centre[1] - 10, self.centre[2] - 2.5, 20, 5)  -- a radar pixel is 5 game pixels
  drawRectangle(self.centre[1] - 2.5, self.centre[2] - 10, 5, 20)
  popDye()
  for _, o in ipairs(self.orbiters) do
    pushDye()
    scaleDye(o.colour[1], o.colour[2], o.colour[3], 1)
    drawCircleAt(12, o.x, o.y)
    popDye()
  end
  popMatrix()
  popMaterial()
  popCanvas()
  pushMaterial(self.pictures)
  drawCanvasAt(self.radar, RADAR_X, RADAR_Y)
  popMaterial()
end

function Self:Draw()
  self:DrawStars()
  self:DrawRings()
  self:DrawGem()
  self:DrawRadar()
end

function Self:Deactivated()
  print(string.format("Demo scene closed after %d steps; farthest orbiter %.1f px", self.steps, self.farthest))
  print(string.format("Demo centre moved %.0f px to (%.0f, %.0f)", self.moved, self.centre[1], self.centre[2]))
end
