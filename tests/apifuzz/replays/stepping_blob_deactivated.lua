-- Calls that take the blob running the steps out of the active list: setActiveBlobs given
-- a list without it (its last argument is the list), then deactivateBlob on it. The blob
-- must be listed again, so every later step still runs and the game ends on its own.
-- fixture: plain
step("U", function()
  G(1,"setActiveBlobs",{SELF},{})
end)
step("U", function()
  G(2,"deactivateBlob",SELF)
end)
step("D", function()
  G(3,"setActiveBlobs",{})
end)
step("U", function()
  G(4,"isBlobActive",SELF)
end)
