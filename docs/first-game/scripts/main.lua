--uses Image hero.png
--uses Audio land
--uses Font Sans
-- A hero falls onto the ground, walks with the arrow keys and jumps with Space. Every
-- landing scores a point and plays a sound; the best score is saved and read back on
-- the next run.

local GROUND = 20

function Self:Setup()
  setCaption("First Game")
  setBackgroundColor(0.1, 0.12, 0.2, 1)
  setInputPorts({"jump"}, {"walk"})
  setOnNewInputSource(function(id)
    if getInputSourceType(id) == INPUT_KEYBOARD then
      updateMapping(id, {Left = {"walk", scale = -1}, Right = "walk", Space = "jump"})
    end
  end)
  self.x, self.y, self.vy = 150, 120, 0
  self.score, self.best = 0, 0
  self.loading = startDataLoad("best", "record")
end

function Self:Activated()
  self.hero = _GETRHCD("Image", "hero.png")
  self.land = _GETRHCD("Audio", "land")
  self.picture = openResource("Material", "*ClearTexture2D")
  self.writing = openResource("Material", "*ClearDyedTexture2D")
  self.label = makeText(_GETRHCD("Font", "Sans"), "", {size = 10})
end

function Self:Update()
  if self.loading and self.loading.done then
    if self.loading.success then self.best = self.loading.data.best end
    print("best score read: " .. self.best)
    self.loading = nil
  end
  if self.saving and self.saving.done then
    print("best score saved: " .. self.best)
    self.saving = nil
  end

  self.x = clip(0, self.x + 2 * getAxis("walk"), 300)
  self.vy = self.vy - 0.25
  self.y = self.y + self.vy
  if self.y <= GROUND then
    if self.vy < -1 then
      playAudio(self.land)
      self.score = self.score + 1
    end
    self.y, self.vy = GROUND, 0
  end
  if wasPressed("jump") and self.y == GROUND then self.vy = 5 end

  if self.score > self.best and not self.loading and not self.saving then
    self.best = self.score
    self.saving = startDataSave("best", "record", {best = self.best})
  end
end

function Self:Draw()
  pushMaterial(self.picture)
  drawImageAt(self.hero, self.x, self.y)
  popMaterial()
  self.label.str = "score " .. self.score .. "   best " .. self.best
  pushMaterial(self.writing)
  drawTextAt(self.label, 6, 164)
  popMaterial()
end
