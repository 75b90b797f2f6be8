-- Bodies whose objects never run their finaliser: one whose V_ the script replaced with
-- raw access, and two made by a finaliser while Lua closes (Lua finalises no object made
-- then), with shapes and links between them and to a body that is finalised. The engine
-- must still free every one of them when it ends.
-- fixture: plain
step("U", function()
  G(1,"makeBody")
  G(2,"addShapes",R(1,1),{SHAPE_CIRCLE,2})
  G(3,"makeBody")
  G(4,"linkBodyDistance",R(1,1),R(3,1))
  B(1,1,"V_",nil)
  G(5,"setmetatable",{},{__gc=function() local b, c = makeBody(), makeBody() addShapes(b, {SHAPE_CIRCLE, 2}) linkBodyDistance(b, c) linkBodyDistance(c, R(3,1)) end})
end)
step("U", function()
  G(6,"isBlobActive",SELF)
end)
