#pragma once
// Where a script stood when an engine function it called failed, so that the engine's
// error messages read like Lua's own: "[main]:12: pushMaterial: invalid Material".
//
// The place is the line of the game's own Lua code that made the call: frames of the
// engine's own Lua chunks (the Lore reader's members, the call queue's walk, the sandbox)
// are passed over, as are native frames between (pcall, a protected engine call), so a
// failure inside pcall(drawImage, nil) still names the line that called pcall. A call the
// engine makes with no game code above it (a queued call, a finaliser) has no place.
//
// The name is the engine's own name of the native function the game called, as it was
// registered, so a function a script keeps under another name (local draw = drawImage)
// is still named as the reference names it; functions the engine made without a name
// (a reader's members) are named as the calling line names them.

#include <lua.hpp>

#include <string>
#include <string_view>

namespace qv {

// Records `name` as the engine's name of `function` (a global or a class method). Names
// are shared by every Lua state of the process; the first name given to a function stays.
void nameEngineFunction(lua_CFunction function, std::string_view name);


// Whether `source` (a frame's source) is one of the engine's own Lua chunks, or the chunk
// name of code a Lore file carries: a place in them tells a game developer nothing, the
// line of the game that called in does.
bool isEngineChunk(const char* source);

// "[chunk]:line: " of the innermost frame of the game's own Lua code ("" when none runs).
std::string gameCodePlace(lua_State* L);

// "[chunk]:line: name: " for the running native function, either part left out when it is
// not known ("" when neither is). Reads the call stack only; the Lua stack is unchanged.
std::string scriptErrorPrefix(lua_State* L);

// How a warning names a value the game handed the engine to call (at `index`): `place` is
// "[chunk]:line: " where a Lua function is defined ("" for anything else), `what` the words
// for it: "the function defined here", "the native function print", "a native function",
// "a nil value".
struct GivenFunction {
  std::string place;
  std::string what;
};
GivenFunction describeGivenFunction(lua_State* L, int index);

}  // namespace qv
