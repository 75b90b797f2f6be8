#pragma once
// Game start: the setup of the game becomes the running game's state, and the boot chunk
// starts the game's first script once the first resources are in.

#include <lua.hpp>

#include <atomic>
#include <string_view>

namespace qv {

struct GameSetup;

// The text of the boot chunk "QVE Start Game". It activates a boot blob whose Update waits
// for areResourcesReady() and then swaps itself for a blob of the start script (its one
// argument).
// The boot chunk: once nothing waits to load, the start script (argument 1) becomes the
// first blob when the check (argument 2) finds it usable; else the check has ended the game.
inline constexpr std::string_view bootChunkText =
    "local s<const> ={...};activateBlob({Update=function(self)if areResourcesReady()then "
    "deactivateBlob(self)if s[2]()then activateBlob(makeScriptBlob(s[1]))end end end})";

// Set by the game thread when the start script could not be loaded: the game ended, and
// the process ends with exit code 1.
extern std::atomic<bool> startScriptFailed;

// What the setup gives the resource system: the kinds' folders, the short names and the
// languages (the setup's language list is moved out). qvpack resolves the names a game
// refers to through this same step, so it finds what the running game will find.
void installGameResources(GameSetup& setup);

// Main thread, once, after the start-up worker has been waited for and before the game
// thread starts: publishes the setup as currentSetup, gives the resource kinds their
// folders, registers the setup's short names, takes over its languages, sets
// PROJECT_TITLE, PROJECT_AUTHOR, PROJECT_YEAR and PROJECT_VERSION and runs the boot chunk
// with a counted handle of the start script. Lua errors are logged as warnings. A start
// script that cannot be loaded (missing, damaged, or code that does not compile) is
// logged as an error with the reason and shown in an error box; the game then ends.
void startGame(GameSetup* setup);

// Sets the Lua global QUORVANTIS_LOADERRORS to the reason the game's own setup could not
// be read (the logo game runs instead). Protected; a failure is a warning.
void publishLoadErrors(lua_State* L, std::string_view bootErrorText);

}  // namespace qv
