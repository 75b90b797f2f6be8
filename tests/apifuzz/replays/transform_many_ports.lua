-- One input transform bound to 150 button ports, called with one value per port after
-- the collector has shrunk the Lua stack: the engine must make room for the arguments.
-- fixture: plain
step("U", function()
  local ports = {} for i = 1, 150 do ports[i] = "b" .. i end
  G(1,"setInputPorts",ports,{})
  ports[151] = F.nothing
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
