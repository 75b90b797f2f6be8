-- One blob that does nothing: what is left is the engine's own cost of running a game.
function Self:Activated() print("idle game running") end
function Self:Update() end
