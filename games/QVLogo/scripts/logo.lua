--uses Image logo.png
--uses Material *ClearTexture2D
-- The logo game: it runs when the game's own files could not be read. The reason is in
-- QUORVANTIS_LOADERRORS, and the logo says it on the console; the window keeps the
-- engine's own title, and the logo stays until the window is closed. The logo is drawn
-- twice its size in the middle of the game's 640 x 360 pixels.

function Self:Setup()
  setBackgroundColor(0.02, 0.04, 0.08, 1)
  self.logo = _GETRHCD("Image", "logo.png")
  self.material = _GETRHCD("Material", "*ClearTexture2D")
end

function Self:Activated()
  self.reason = QUORVANTIS_LOADERRORS
  if self.reason then print("QVLogo: " .. self.reason) end
end

function Self:Draw()
  local w, h = getImageSize(self.logo)
  pushMaterial(self.material)
  pushMatrix()
  translateMatrix(math.floor((getGameWidth() - 2 * w) / 2), math.floor((getGameHeight() - 2 * h) / 2))
  scaleMatrix(2, 2)
  drawImage(self.logo)
  popMatrix()
  popMaterial()
end
