-- Texts whose objects never free their record through their finaliser: one drawn (so it
-- holds a bake) whose V_ the script replaced with raw access, one whose V_ is another
-- Text's handle (that one's record is freed once, by whichever goes first), and one made
-- and drawn by a finaliser while Lua closes (Lua finalises no object made then). The
-- engine must still free every record, its font reference and its bake when it ends.
-- fixture: plain
step("U", function()
  G(1,"_GETRHCD","Font","Sans")
  G(2,"makeText",R(1,1),"replaced")
  W(30)
end)
step("D", function()
  G(3,"drawText",R(2,1))
  B(2,1,"V_",nil)
  G(4,"makeText",R(1,1),"shares")
  G(5,"makeText",R(1,1),"shared")
  B(4,1,"V_",rawget(R(5,1),"V_"))
  local font = R(1,1)
  CLOSING_HOLDER = setmetatable({}, {__gc = function() drawText(makeText(font, "late")) end})
end)
step("U", function()
  G(6,"isBlobActive",SELF)
end)
