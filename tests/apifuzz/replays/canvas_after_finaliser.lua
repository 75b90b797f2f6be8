-- A Canvas handle kept past its finaliser (another object's finaliser hands it on) and
-- then given to every function that takes a Canvas: each must treat it as a canvas that
-- is not there, without touching what the finaliser released.
-- fixture: plain
step("U", function()
  G(1,"makeCanvas",16,16)
  K(2,1,1)
end)
step("D", function()
  G(3,"drawCanvas",R(2,1))
  G(4,"drawCanvasAt",R(2,1),4,4)
  G(5,"drawCanvasMany",R(2,1),{{1,1},{2,2}})
  G(6,"drawCanvasPart",R(2,1),0,0,8,8)
  G(7,"drawCanvasPartAt",R(2,1),0,0,8,8,4,4)
  G(8,"drawCanvasPartMany",R(2,1),0,0,8,8,{{1,1}})
  G(9,"pushCanvas",R(2,1))
  G(10,"popCanvas")
  G(11,"setBackgroundColor",0,0,0,1,R(2,1))
end)
