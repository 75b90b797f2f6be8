--uses Material *ClearDyedSolid2D
-- One orbiter of the demo scene: it circles the scene's centre at its own radius and
-- speed (the centre, radius and speed given in the shell it was made from), drawn as a
-- disc in its own colour with a fainter halo.

Self.radius = 10
Self.speed = 1

-- The orbiters' colours, by depth: coral, amber, lime, sky and violet.
local COLOURS = {{1, 0.35, 0.3}, {1, 0.75, 0.2}, {0.5, 1, 0.3}, {0.3, 0.7, 1}, {0.75, 0.4, 1}}

function Self:Place()
  self.x = self.centre[1] + math.cos(self.angle) * self.radius
  self.y = self.centre[2] + math.sin(self.angle) * self.radius
end

function Self:Setup()
  self.angle = 0
  self.colour = COLOURS[(self.depth - 1) % #COLOURS + 1]
  self.material = _GETRHCD("Material", "*ClearDyedSolid2D")
  self:Place()
end

function Self:Update()
  self.angle = (self.angle + self.speed / 60) % (2 * math.pi)
  self:Place()
end

function Self:Draw()
  local r, g, b = self.colour[1], self.colour[2], self.colour[3]
  pushMaterial(self.material)
  -- Colours are premultiplied by their opacity, as the clear materials blend them.
  pushDye()
  scaleDye(r * 0.3, g * 0.3, b * 0.3, 0.3)
  drawCircleAt(3 + self.depth, self.x, self.y)
  popDye()
  pushDye()
  scaleDye(r, g, b, 1)
  drawCircleAt(1.5 + self.depth * 0.5, self.x, self.y)
  popDye()
  popMaterial()
end
