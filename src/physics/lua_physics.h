#pragma once
// The physics Lua API: the space, bodies, shapes, links, contacts, filters, queries and
// debug lines.

#include <lua.hpp>

namespace qv {

// Start-up worker: creates the physics space, adds the step hook (order -1), prints the
// banner and registers every physics global, constant and class. Never raises.
void registerPhysicsApi(lua_State* L);

}  // namespace qv
