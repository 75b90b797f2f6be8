--uses Font Sans
-- The demo's captions over the scene: the game's title in the top left corner and a
-- live step counter in the bottom left one, in DejaVu Sans (a TrueType font packed as a
-- game file), blended over whatever the scene drew there.

-- The game height the captions are placed in (the setup locks the size).
local HEIGHT = 180

function Self:Setup()
  self.depth = 1000  -- drawn after the scene's blobs, so always on top
  self.steps = 0
end

function Self:Activated()
  local font = _GETRHCD("Font", "Sans")
  self.blend = openResource("Material", "*ClearDyedTexture2D")
  self.title = makeText(font, PROJECT_TITLE, {size = 12})
  self.counter = makeText(font, "step 0", {size = 9})
end

function Self:Update()
  self.steps = self.steps + 1
end

function Self:Draw()
  self.counter.str = "step " .. self.steps
  pushMaterial(self.blend)
  pushDye()
  scaleDye(1, 0.8, 0.2, 1)  -- gold
  drawTextAt(self.title, 6, HEIGHT - 18)
  popDye()
  drawTextAt(self.counter, 6, 6)
  popMaterial()
end
