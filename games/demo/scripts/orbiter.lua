-- One orbiter of the demo scene: it circles the scene's centre at its own radius and
-- speed (the centre, radius and speed given in the shell it was made from).

Self.radius = 10
Self.speed = 1

function Self:Place()
  self.x = self.centre[1] + math.cos(self.angle) * self.radius
  self.y = self.centre[2] + math.sin(self.angle) * self.radius
end

function Self:Setup()
  self.angle = 0
  self:Place()
end

function Self:Update()
  self.angle = (self.angle + self.speed / 60) % (2 * math.pi)
  self:Place()
end
