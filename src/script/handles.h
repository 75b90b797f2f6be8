#pragma once
// Engine handles: Lua userdata that carry a native pointer and the name of its type.

#include <lua.hpp>

namespace qv {

// Two words: the native pointer, then a static, zero-terminated type name ("Body",
// "Text", a resource kind, "File"). Resource, canvas, sampler and physics handles share
// this layout, so the argument checks read all of them alike.
struct ObjectHandle {
  void* pointer;
  const char* typeName;
};
static_assert(sizeof(ObjectHandle) == 16);

// Pushes a new handle {pointer, typeName} with one (unused) user value and no metatable;
// the class instance holding it carries the metatable. `typeName` must outlive the state.
ObjectHandle* newHandle(lua_State* L, const char* typeName, void* pointer);

// The handle at `index`, or null when the value is not a full userdata of the handle's
// size (a light userdata points at memory of unknown shape and is never read).
ObjectHandle* toHandle(lua_State* L, int index);
// The same for a value whose type was already found to be LUA_TUSERDATA.
inline ObjectHandle* toUserdataHandle(lua_State* L, int index) {
  if (lua_rawlen(L, index) < sizeof(ObjectHandle)) return nullptr;
  return static_cast<ObjectHandle*>(lua_touserdata(L, index));
}

}  // namespace qv
