-- The block timing of the drawing benchmarks, as a blob made with {block = frames per
-- block, rounds = timed rounds, material = the material drawn with, phases = {{name,
-- draw}, ...}}: the phases take turns in blocks of `block` frames, so a machine that slows down or speeds up during the run
-- weighs on each of them alike; a first round warms up, `rounds` more are timed, each
-- block printed as the phase's name followed by its round, and then the game ends.

-- The phase to draw this frame and the frame's number from 0, or nothing once the last
-- round is over (the game is ending).
function Self:Next()
  local f = self.frame or 0
  self.frame = f + 1
  local block = f // self.block
  local round, phase = block // #self.phases, self.phases[block % #self.phases + 1]
  -- A block is timed from its first frame to the next block's first frame.
  if f % self.block == 0 then
    if self.timed then print("BENCH " .. self.timed .. " end " .. self.block) end
    self.timed = round > 0 and round <= self.rounds and phase[1] .. round or nil
    if self.timed then print("BENCH " .. self.timed .. " start") end
  end
  if round > self.rounds then
    endGame()
    return nil
  end
  return phase, f
end

-- A frame of the benchmark: draws this frame's phase (its draw called with the game's
-- blob and the frame's number) under the material, or nothing once the game is ending.
function Self:DrawFrame(game)
  local phase, f = self:Next()
  if not phase then return end
  pushMaterial(self.material)
  phase[2](game, f)
  popMaterial()
end
