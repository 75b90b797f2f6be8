-- The built-in materials a typical 2D game draws with: pictures plain and dyed, blended
-- or not, shapes, lines and points. The first rendered step after they are all loaded
-- ends the run.
local used = {"*Texture2D", "*DyedTexture2D", "*ClearTexture2D", "*ClearDyedTexture2D", "*Solid2D",
              "*DyedSolid2D", "*ClearDyedSolid2D", "*DyedLineStrip2D", "*DyedLines2D", "*DyedPoints2D",
              "*ClearDyedTrianglesTexture2D", "*Erase2D"}
local held = {}
function Self:Activated()
  for i, name in ipairs(used) do held[i] = openResource("Material", name) end
end
function Self:Draw()
  if areResourcesReady() then
    print("materials ready: " .. #used)
    endGame()
  end
end
