-- A call that returns over half a million values (table.unpack of a string over indices
-- it does not have). They fit Lua's stack once; the fuzzer's own bookkeeping must keep
-- them without passing them on a second time, which overflowed the stack ("fuzzer
-- error: stack overflow" with fresh seed 5171996684613959292, after 199,229 calls).
-- fixture: plain
step("U", function()
  G(1,"table.unpack","Script",FILTER_LOWPASS,2^19)
  G(2,"select","#",R(1,1))
end)
