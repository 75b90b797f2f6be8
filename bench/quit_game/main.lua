-- Presents one cleared frame, then quits: the whole process, from start to exit, is what
-- is timed (against a LÖVE program doing the same).
function Self:Draw() endGame() end
