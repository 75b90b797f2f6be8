-- Functions for the other scripts: a blob made of this Script has them as its fields.
-- Self is this Script's class only while this chunk runs (nil after it), so a function
-- that calls its neighbours when it is called later reaches them through a local.
local M = Self

function M.clamp(value, low, high) return math.max(low, math.min(high, value)) end

function M.lerp(a, b, t) return a + (b - a) * M.clamp(t, 0, 1) end
