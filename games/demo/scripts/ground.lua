--uses Map ground
-- The demo's ground: a tile map (maps/ground.tmj, made in the Tiled editor's format) drawn
-- from its pre-rendered chunk image, its solid objects turned into static physics shapes,
-- and three balls that fall onto them. The scene is laid out on 800 x 450 pixels and drawn
-- at 0.4 of that, on the game's 320 x 180.

function Self:Setup()
  self.depth = -1
  self.steps = 0
  self.resting = false
end

function Self:Activated()
  self.map = _GETRHCD("Map", "ground")
  self.material = openResource("Material", "*ClearDyedTexture2D")
  local world = makeMapBlob(self.map, {classToScript = false})
  self.chunk = world.ground and world.ground.images[1]
  self.floor = makeBody({type = BODY_STATIC})
  attach(self, self.floor)
  local shapes = addMapLayerShapes(self.floor, self.map, 1)
  self.balls = {}
  for i = 1, 3 do
    local ball = makeBody({x = 300 + 60 * i, y = 200 + 30 * i})
    addShapes(ball, {SHAPE_CIRCLE, 8})
    attach(self, ball)
    self.balls[i] = ball
  end
  print(string.format("Demo ground: %s, %d x %d tiles, %d solid shapes, %d balls", world.title, world.width,
                      world.height, shapes and #shapes or 0, #self.balls))
end

function Self:Update()
  self.steps = self.steps + 1
  if not self.resting and self.steps > 60 then
    local still = true
    for _, ball in ipairs(self.balls) do
      still = still and math.abs(ball.vy) < 0.01 and ball.y < 200
    end
    if still then
      self.resting = true
      print(string.format("Demo ground: the balls came to rest at heights %.0f, %.0f, %.0f", self.balls[1].y,
                          self.balls[2].y, self.balls[3].y))
    end
  end
end

function Self:Draw()
  pushMaterial(self.material)
  pushMatrix()
  scaleMatrix(0.4, 0.4)
  if self.chunk then drawImageAt(self.chunk.image, self.chunk.x, self.chunk.y) end
  for _, ball in ipairs(self.balls) do drawTileAt(self.map, 4, ball.x - 8, ball.y - 8) end
  popMatrix()
  popMaterial()
end
