-- A canvas pushed after the last frame, by code that runs while the game closes (here a
-- finaliser that Lua runs when the engine closes its state; a Deactivated method or a
-- queued call flushed at the end do the same), with a material on it and a draw. No
-- render step ends that canvas any more: the renderer's shutdown must end it, or its
-- command buffers, its images and the material it holds are left at the device's
-- destruction.
-- fixture: plain
step("U", function()
  G(1,"makeCanvas",16,16)
  G(2,"openResource","Material","*ClearTexture2D")
  W(30)
end)
step("U", function()
  local canvas, material = R(1,1), R(2,1)
  -- Made after the canvas, so Lua finalises it before the canvas's handle.
  CLOSING_HOLDER = setmetatable({}, {__gc = function()
    pushCanvas(canvas)
    pushMaterial(material)
    drawCanvas(canvas)
  end})
end)
