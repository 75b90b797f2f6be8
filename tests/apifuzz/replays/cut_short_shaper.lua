-- A material whose shaper file holds a SPIR-V module cut short at an instruction
-- boundary (the archive beside the game overrides the packed one): the load must fail
-- as for any damaged file, and drawing with what was opened must draw nothing.
-- fixture: cut-shaper
step("U", function()
  G(1,"openResource","Material","cut")
end)
step("U", function()
  G(2,"areResourcesReady")
end)
step("D", function()
  G(3,"pushMaterial",R(1,1))
  G(4,"drawRectangle",0,0,10,10)
  G(5,"popMaterial")
end)
