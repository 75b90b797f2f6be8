--uses Font Sans
--uses Image tiles.png
-- 200 Text objects of 40 glyphs drawn every frame, 20 of their strings changed every
-- frame; then the same 8000 glyph quads drawn from one image with drawImagePartAt (the
-- floor). Each phase warms up, then times 300 frames at the highest frame rate.
local WARM, FRAMES = 30, 300

function Self:Activated()
  setFramerate(1000)
  self.font = _GETRHCD("Font", "Sans")
  self.atlas = _GETRHCD("Image", "tiles.png")
  self.frame = -1
end

local function textFrame(self, f)
  for i = 1, 20 do
    self.texts[(f * 20 + i) % 200 + 1].str = string.format("%040d", f * 20 + i)
  end
  for i = 1, 200 do drawTextAt(self.texts[i], (i % 5) * 128, (i // 5) * 9) end
end

local function floorFrame(self)
  for i = 1, 200 do
    local x0, y0 = (i % 5) * 128, (i // 5) * 9
    for k = 0, 39 do
      local u = (k % 8) * 8
      drawImagePartAt(self.atlas, u, 0, u + 7, 9, x0 + k * 3, y0)
    end
  end
end

function Self:Draw()
  if self.frame < 0 then
    if not areResourcesReady() then return end
    self.texts = {}
    for i = 1, 200 do self.texts[i] = makeText(self.font, string.format("%040d", i)) end
    self.frame = 0
  end
  local f = self.frame
  self.frame = f + 1
  local span = WARM + FRAMES
  if f < span then
    if f == WARM then print("BENCH text start") end
    textFrame(self, f)
    if f == span - 1 then print("BENCH text end " .. FRAMES) end
  elseif f < 2 * span then
    local g = f - span
    if g == WARM then print("BENCH floor start") end
    floorFrame(self)
    if g == span - 1 then print("BENCH floor end " .. FRAMES) end
  elseif f == 2 * span then
    endGame()
  end
end
