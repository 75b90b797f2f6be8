-- The logo game: it runs when the game's own files could not be read. The reason is in
-- QUORVANTIS_LOADERRORS; the window keeps the engine's own title.
function Self:Activated()
  self.reason = QUORVANTIS_LOADERRORS
end
