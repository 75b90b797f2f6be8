-- Canvases made by a finaliser while Lua closes: Lua finalises no object made then, so
-- their handles never release them. One is pushed, drawn into and popped; one is left
-- pushed. The renderer's shutdown must release both, or their images, command buffers
-- and records are left at the device's destruction.
-- fixture: plain
step("U", function()
  G(1,"openResource","Material","*ClearDyedSolid2D")
  W(30)
end)
step("U", function()
  local material = R(1,1)
  CLOSING_HOLDER = setmetatable({}, {__gc = function()
    local drawn, left = makeCanvas(16, 16), makeCanvas(8, 8)
    pushCanvas(drawn)
    pushMaterial(material)
    drawRectangle(0, 0, 4, 4)
    popCanvas()
    pushCanvas(left)
  end})
end)
