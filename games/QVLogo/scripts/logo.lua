-- The logo game: it runs when the game's own files could not be read. The reason is in
-- QUORVANTIS_LOADERRORS, and the logo says it on the console; the window keeps the
-- engine's own title, and the logo stays until the window is closed.
function Self:Activated()
  self.reason = QUORVANTIS_LOADERRORS
  if self.reason then print("QVLogo: " .. self.reason) end
end
