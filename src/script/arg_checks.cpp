#include "script/arg_checks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/handles.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/stack_check.h"

namespace qv {
namespace {

[[noreturn]] void raiseResourceError(lua_State* L, int index, int argument) {
  const std::string message = std::string("received '") + luaL_typename(L, index) +
                              "' but expected resource for argument " + std::to_string(argument);
  raiseScriptError(L, message.c_str());
}

void* checkResourceAt(lua_State* L, int index, int argument) {
  ObjectHandle* handle = toHandle(L, index);
  if (handle == nullptr) raiseResourceError(L, index, argument);
  return handle->pointer;
}

double numberOrZero(lua_State* L, int index) {
  if (lua_isnil(L, index)) return 0.0;
  return lua_tonumberx(L, index, nullptr);
}

}  // namespace

void raiseTypeError(lua_State* L, int argument, const char* given, const char* wanted) {
  const std::string message = std::string("received '") + given + "' but expected '" + wanted +
                              "' for argument " + std::to_string(argument);
  raiseScriptError(L, message.c_str());
}

namespace {

// The pointer of the userdata at `index` (`handle`: its handle, null when it is not one)
// whose type is `wanted`. Every argument of a drawing call goes through here, so the usual
// case costs one type look-up and a pointer compare: type names are static strings, mostly
// the very literal the check names.
void* checkUserdataHandle(lua_State* L, int argument, const char* wanted, ObjectHandle* handle) {
  if (handle == nullptr) raiseTypeError(L, argument, "userdata", wanted);
  const char* given = handle->typeName != nullptr ? handle->typeName : "userdata";
  if (given != wanted && std::strcmp(given, wanted) != 0) raiseTypeError(L, argument, given, wanted);
  return handle->pointer;
}

}  // namespace

void* checkHandle(lua_State* L, int index, const char* wanted) {
  if (!lua_isuserdata(L, index)) return nullptr;
  return checkUserdataHandle(L, index, wanted, toHandle(L, index));
}

void* checkHandleOrValue(lua_State* L, int index, const char* wanted, int argument) {
  const int type = lua_type(L, index);
  if (type == LUA_TUSERDATA) return checkUserdataHandle(L, argument, wanted, toUserdataHandle(L, index));
  // A light userdata points at memory of unknown shape: never read as a handle.
  if (type == LUA_TLIGHTUSERDATA) return checkUserdataHandle(L, argument, wanted, nullptr);
  raiseTypeError(L, argument, luaL_typename(L, index), wanted);
}

void* checkResourceArg(lua_State* L) { return checkResourceAt(L, 1, 1); }
void* checkResourceArgTop(lua_State* L, int argument) { return checkResourceAt(L, -1, argument); }

bool isPlainTable(lua_State* L, int index) {
  if (!lua_istable(L, index)) return false;
  if (!lua_getmetatable(L, index)) return true;
  lua_pop(L, 1);
  return false;
}

void unwrapObject(lua_State* L) {
  if (lua_istable(L, 1)) {
    lua_getfield(L, 1, "V_");
  } else {
    lua_pushnil(L);
  }
}

void readVectorArg(lua_State* L, int index, double* x, double* y, double* z) {
  lua_rawgeti(L, index, 1);
  *x = numberOrZero(L, -1);
  lua_rawgeti(L, index, 2);
  *y = numberOrZero(L, -1);
  lua_pop(L, 2);
  // A named field wins over the positional element, so a table may mix both forms.
  if (lua_getfield(L, index, "x") != LUA_TNIL) *x = lua_tonumberx(L, -1, nullptr);
  if (lua_getfield(L, index, "y") != LUA_TNIL) *y = lua_tonumberx(L, -1, nullptr);
  lua_pop(L, 2);
  if (z != nullptr) {
    lua_rawgeti(L, index, 3);
    *z = numberOrZero(L, -1);
    if (lua_getfield(L, index, "z") != LUA_TNIL) *z = lua_tonumberx(L, -1, nullptr);
    lua_pop(L, 2);
  }
}

void pushVector(lua_State* L, double x, double y, double z) {
  lua_createtable(L, 3, 0);
  lua_pushnumber(L, x);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, y);
  lua_rawseti(L, -2, 2);
  lua_pushnumber(L, z);
  lua_rawseti(L, -2, 3);
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.vectorMetatableRef);
  lua_setmetatable(L, -2);
}

int forEachInTable(lua_State* L, int index, TableVisitor visitor, void* data) {
  // Only tables are walked: lua_next on anything else reads memory that is not a table.
  if (!lua_istable(L, index)) return 0;
  if (index == -1) index = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    {
      // A visitor that leaves a value behind would hand it to lua_next as the key.
      QV_CHECK_STACK(L, 0);
      visitor(L, lua_gettop(L), data);
    }
    lua_pop(L, 1);
  }
  return 0;
}

bool getTableField(lua_State* L, const char* name, size_t length, int index) {
  if (!lua_istable(L, index)) return false;
  index = lua_absindex(L, index);
  lua_pushlstring(L, name, length);
  if (lua_gettable(L, index) != LUA_TNIL) return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace qv
