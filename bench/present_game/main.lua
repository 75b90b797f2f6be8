-- Clears and presents as fast as the loop allows: the highest step rate, nothing drawn.
setFramerate(1000)
local draws = 0
function Self:Activated() print("present game running") end
function Self:Draw()
  draws = draws + 1
  if draws % 50 == 0 then print("draws " .. draws) end
end
