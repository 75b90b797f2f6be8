#pragma once
// What the API fuzzer's engine adds to the real engine: two natives that let a script
// see the Lua surface the engine registered (scripts cannot read class metatables; the
// listing is the one the Lua reference is checked by), and,
// in the planted build only, one native with a deliberate memory fault that the fuzzer
// must find.

#include <lua.hpp>

namespace qvfuzz {

// Registers the natives on the state the engine made; called once, on the game thread,
// before any script's Update.
void registerIntrospection(lua_State* L);

}  // namespace qvfuzz
