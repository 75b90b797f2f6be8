--uses Script block_timing
--uses Map screen{"renderChunks":false}
--uses Image tiles.png
-- A 40 x 23 screen of 16 x 16 tiles from the map's layer drawn with drawTileAt every
-- frame; the same cells mirrored in x; and the same tile rectangles drawn with
-- drawImagePartAt from the tileset's image (the floor). The three take turns in blocks of
-- BLOCK frames at the highest frame rate, so a machine that slows down or speeds up
-- during the run weighs on each of them alike: a first round warms up, ROUNDS more are
-- timed, each block as the phase's name followed by its round.
local BLOCK, ROUNDS = 30, 10
local COLUMNS, ROWS, TILE = 40, 23, 16
-- The tileset: tiles.png, 4 columns and 1 row of 16 x 16 tiles.
local SET_COLUMNS, IMAGE_HEIGHT = 4, 16
-- The layer's cells as screen.tmj holds them (it was written by the same rule).
local function cell(column, row) return (column * 7 + row * 3) % 4 + 1 end

-- Per cell, prepared once: its id, its mirrored id, where it goes and its rectangle in
-- the tileset image (texels, y up from the bottom row).
local ids, mirrored, xs, ys, x1s, y1s, x2s, y2s = {}, {}, {}, {}, {}, {}, {}, {}
for row = 0, ROWS - 1 do
  for column = 0, COLUMNS - 1 do
    local id = cell(column, row)
    local i = #ids + 1
    ids[i], mirrored[i] = id, id | 0x80000000
    -- The editor's top row is drawn at the top of the screen.
    xs[i], ys[i] = column * TILE, (ROWS - 1 - row) * TILE
    local index = id - 1
    x1s[i] = (index % SET_COLUMNS) * TILE
    y2s[i] = IMAGE_HEIGHT - (index // SET_COLUMNS) * TILE
    x2s[i], y1s[i] = x1s[i] + TILE, y2s[i] - TILE
  end
end
local N = #ids

local function drawTiles(map, which)
  for i = 1, N do drawTileAt(map, which[i], xs[i], ys[i]) end
end
local function drawParts(image)
  for i = 1, N do drawImagePartAt(image, x1s[i], y1s[i], x2s[i], y2s[i], xs[i], ys[i]) end
end

local phases = {
  {"floor", function(self) drawParts(self.tiles) end},
  {"tiles", function(self) drawTiles(self.map, ids) end},
  {"mirrored", function(self) drawTiles(self.map, mirrored) end},
}

function Self:Activated()
  setFramerate(1000)
  self.map = openResource("Map", "screen")
  self.tiles = openResource("Image", "tiles.png")
  self.material = openResource("Material", "*Texture2D")
  self.timing = _GETRHCD("Script", "block_timing")
end

function Self:Draw()
  if not self.blocks then
    if not areResourcesReady() then return end
    self.blocks = makeScriptBlob(self.timing,
      {block = BLOCK, rounds = ROUNDS, material = self.material, phases = phases})
  end
  self.blocks:DrawFrame(self)
end
