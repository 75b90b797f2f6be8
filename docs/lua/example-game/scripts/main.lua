-- The start script of the reference's examples: put the example of a page of docs/lua/
-- here, then pack the folder and run it (docs/first-game.md, step 5, shows how).
print("Put an example of docs/lua/ into scripts/main.lua")
