-- The replaying blob: runs the steps the replay text added, each in the next Update or
-- Draw of its phase, then a few more steps (what the calls left is used later by the
-- engine: an input step, a frame), and ends the game.
local AFTER_STEPS <const> = 30
local nextStep, after, busy = 1, 0, false

local function run(phase)
  if busy then return end  -- a call that runs the active blobs' methods reaches here again
  busy = true
  local entry = STEPS[nextStep]
  if waiting > 0 then
    if phase == "U" then waiting = waiting - 1 end
  elseif entry and entry[1] == phase then
    nextStep = nextStep + 1
    print("QVF> " .. phase)
    -- A step raises only through a fault of the fuzzer's own calls: said as the fuzzer
    -- says it, so a replay shows (and the driver shrinks) that finding too.
    local ok, problem = pcall(entry[2])
    if not ok then print("QVF: fuzzer error: " .. (type(problem) == "string" and problem or type(problem))) end
    if nextStep > #STEPS then print("QVF: replayed " .. #STEPS .. " steps") end
  elseif not entry and phase == "U" then
    after = after + 1
    if after == AFTER_STEPS then
      print("QVF: replay done")
      ENDING = true
      endGame()
    end
  end
  busy = false
end

runInFirstBlob(function() run("U") end, function() run("D") end)
