/*
 * Allocates handles as userdata and reads them back by index; Lua owns the block, while the native
 * pointer is merely copied in.
 */
#include "script/handles.h"

namespace qv {

ObjectHandle* newHandle(lua_State* L, const char* typeName, void* pointer) {
  auto* handle = static_cast<ObjectHandle*>(lua_newuserdatauv(L, sizeof(ObjectHandle), 1));
  handle->pointer = pointer;
  handle->typeName = typeName;
  return handle;
}

ObjectHandle* toHandle(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  return toUserdataHandle(L, index);
}

}  // namespace qv
