-- A game that draws nothing, rendering as often as the loop allows: what is left of each
-- frame is the engine's fixed cost. A line every 10 frames lets the benchmark time them.
setFramerate(1000)
local frames = 0
function Self:Activated() print("empty game running") end
function Self:Draw()
  frames = frames + 1
  if frames % 10 == 0 then print("frames " .. frames) end
end
