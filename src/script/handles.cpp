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
  if (lua_rawlen(L, index) < sizeof(ObjectHandle)) return nullptr;
  return static_cast<ObjectHandle*>(lua_touserdata(L, index));
}

}  // namespace qv
