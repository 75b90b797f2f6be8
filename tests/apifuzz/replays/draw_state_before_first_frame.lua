-- A game canvas made by a size lock is the default canvas before its first frame begins:
-- popping a pushed canvas back to it, then using every draw stack on it, must find each
-- stack at its base level (the scissor stack was empty and its top read out of bounds).
-- fixture: plain
step("D", function()
  G(1,"makeCanvas",64,1)
  G(2,"lockGameSize",-2^53)
end)
step("U", function()
  G(3,"pushCanvas",R(1,1))
  G(4,"popCanvas")
  G(5,"pushScissors",0,0,8,8)
  G(6,"popScissors")
  G(7,"openResource","Material","*ClearDyedSolid2D")
  G(8,"setMaterial",R(7,1))
  G(9,"pushMatrix")
  G(10,"translateMatrix",3,4)
  G(11,"pushDye")
  G(12,"getSampler")
  G(13,"setSampler",R(12,1))
  G(14,"drawRectangle",0,0,4,4)
  G(15,"popDye")
  G(16,"popMatrix")
end)
