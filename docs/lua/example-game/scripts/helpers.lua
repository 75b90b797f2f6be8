-- Functions for the other scripts: a blob made of this Script has them as its fields.
function Self.lerp(a, b, t) return a + (b - a) * t end

function Self.clamp(value, low, high) return math.max(low, math.min(high, value)) end
