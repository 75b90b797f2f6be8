-- An AudioFilter and an AudioEffect kept past their finalisers (another object's
-- finaliser hands them on), then their properties read and written: each must act as
-- on an object that is gone, without touching what the finaliser freed.
-- fixture: plain
step("U", function()
  G(1,"makeAudioFilter")
  K(2,1,1)
  P(3,R(2,1),"lowVolume")
  S(R(2,1),"highVolume",0.5)
  G(4,"makeAudioEffect",EFFECT_REVERB)
  K(5,4,1)
  P(6,R(5,1),"shouldDecayHighLimit")
  S(R(5,1),"shouldDecayHighLimit",true)
end)
