-- The blob class of the blobs example (docs/lua/blobs.md): it says when it is made, when it
-- becomes active and when its first Update runs.
function Self:Setup()
  print("player made at x = " .. self.x)
end

function Self:Activated()
  print("player active")
end

function Self:Update()
  if not self.updated then
    self.updated = true
    print("player's first Update")
  end
end
