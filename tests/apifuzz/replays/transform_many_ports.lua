-- One input transform bound to 20000 button ports, called with one value per port after
-- the collector has shrunk the Lua stack: the engine must make room for the arguments
-- (or skip the transform when Lua cannot). 150 ports overflow the stack too, but the
-- writes happen inside the uninstrumented Lua library and go unseen under the
-- sanitizers; 20000 carry them past the heap's mapped memory, so every build shows it.
-- The engine holds input back for its first 300 steps.
-- fixture: plain
step("U", function()
  W(300)
end)
step("U", function()
  local ports = {} for i = 1, 20000 do ports[i] = "b" .. i end
  G(1,"setInputPorts",ports,{})
  ports[20001] = F.nothing
  G(2,"setInputTransform",table.unpack(ports))
  C()
end)
step("U", function()
  C()
  G(3,"sendInput","b1",true)
end)
step("U", function()
  C()
end)
step("U", function()
  C()
  G(4,"sendInput","b1",false)
end)
step("U", function()
  C()
end)
