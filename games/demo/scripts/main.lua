-- The demo's start script: it names the game in the window's title and keeps a count of
-- its steps until the window is closed.
function Self:Activated()
  setCaption(PROJECT_TITLE .. " " .. PROJECT_VERSION)
  self.steps = 0
end

function Self:Update()
  self.steps = self.steps + 1
end
