--uses Font Sans
--uses Font Digits{"type":"bitmap"}
--uses Image tiles.png
-- 200 Text objects of 40 glyphs drawn every frame, 20 of their strings changed every
-- frame: in DejaVu Sans (one baked quad per Text, 20 rebaked a frame), the same texts
-- with no string changed (no rebake), and in a bitmap font whose glyphs are the floor's
-- quads (one quad per glyph); then the same 8000 glyph quads drawn from one image with
-- drawImagePartAt (the floor), and a frame of nothing. Each phase warms up, then times 200 frames at the highest
-- frame rate.
local WARM, FRAMES = 20, 200

function Self:Activated()
  setFramerate(1000)
  self.sans = _GETRHCD("Font", "Sans")
  self.digits = _GETRHCD("Font", "Digits{\"type\":\"bitmap\"}")
  self.atlas = _GETRHCD("Image", "tiles.png")
  self.blend = openResource("Material", "*ClearDyedTexture2D")
  self.frame = -1
end

local function textFrame(texts, f, changed)
  for i = 1, changed do
    texts[(f * 20 + i) % 200 + 1].str = string.format("%040d", f * 20 + i)
  end
  for i = 1, 200 do drawTextAt(texts[i], (i % 5) * 128, (i // 5) * 9) end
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

local function makeTexts(font)
  local texts = {}
  for i = 1, 200 do texts[i] = makeText(font, string.format("%040d", i)) end
  return texts
end

-- The phases in order: each draws WARM + FRAMES frames.
local phases = {
  {"text", function(self, f) textFrame(self.sansTexts, f, 20) end},
  -- The same texts with no string changed: their 200 baked quads alone.
  {"steady", function(self, f) textFrame(self.sansTexts, f, 0) end},
  {"bitmap", function(self, f) textFrame(self.digitTexts, f, 20) end},
  {"floor", floorFrame},
  -- Nothing drawn: what a frame costs before any draw.
  {"empty", function() end},
}

function Self:Draw()
  if self.frame < 0 then
    if not areResourcesReady() then return end
    self.sansTexts = makeTexts(self.sans)
    self.digitTexts = makeTexts(self.digits)
    self.frame = 0
  end
  local f = self.frame
  self.frame = f + 1
  local span = WARM + FRAMES
  local phase = phases[f // span + 1]
  if not phase then
    endGame()
    return
  end
  local g = f % span
  if g == WARM then print("BENCH " .. phase[1] .. " start") end
  pushMaterial(self.blend)
  phase[2](self, g)
  popMaterial()
  if g == span - 1 then print("BENCH " .. phase[1] .. " end " .. FRAMES) end
end
