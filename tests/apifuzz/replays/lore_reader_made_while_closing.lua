-- A LoreReader made and stepped by a finaliser while Lua closes: Lua finalises no object
-- made then, so its reader table's finaliser never frees the record. The engine must
-- still free it, with its reference to the Lore, when it ends.
-- fixture: plain
step("U", function()
  G(1,"_GETRHCD","Lore","intro")
  G(2,"readLore",R(1,1))
  W(30)
end)
step("U", function()
  G(3,"isBlobActive",SELF)
  local lore = R(1,1)
  CLOSING_HOLDER = setmetatable({}, {__gc = function() readLore(lore):Next() end})
end)
