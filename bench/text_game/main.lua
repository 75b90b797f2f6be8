--uses Script block_timing
--uses Font Sans
--uses Font Digits{"type":"bitmap"}
--uses Image tiles.png
-- 200 Text objects of 40 glyphs drawn every frame, 20 of their strings changed every
-- frame: in DejaVu Sans (one baked quad per Text, 20 rebaked a frame), the same texts
-- with no string changed (no rebake), and in a bitmap font whose glyphs are the floor's
-- quads (one quad per glyph); the same 8000 glyph quads drawn from one image with
-- drawImagePartAt (the floor); and a frame of nothing. They take turns in blocks of BLOCK
-- frames at the highest frame rate, so a machine that slows down or speeds up during the
-- run weighs on each of them alike: a first round warms up, ROUNDS more are timed, each
-- block as the phase's name followed by its round.
local BLOCK, ROUNDS = 20, 8

function Self:Activated()
  setFramerate(1000)
  self.sans = _GETRHCD("Font", "Sans")
  self.digits = _GETRHCD("Font", "Digits{\"type\":\"bitmap\"}")
  self.atlas = _GETRHCD("Image", "tiles.png")
  self.blend = openResource("Material", "*ClearDyedTexture2D")
  self.timing = _GETRHCD("Script", "block_timing")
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
  if not self.blocks then
    if not areResourcesReady() then return end
    self.sansTexts = makeTexts(self.sans)
    self.digitTexts = makeTexts(self.digits)
    self.blocks = makeScriptBlob(self.timing,
      {block = BLOCK, rounds = ROUNDS, material = self.blend, phases = phases})
  end
  self.blocks:DrawFrame(self)
end
