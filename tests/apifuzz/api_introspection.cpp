#include "api_introspection.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "script/handles.h"
#include "script/lua_registration.h"
#include "script/script_host.h"

namespace qvfuzz {
namespace {

// Metatable fields that the class system itself puts there, not members of the class.
bool isClassMachinery(const char* name) {
  for (const char* own : {"__index", "__newindex", "__gc", "__metatable", "G", "S", "_CLASSNM"})
    if (std::strcmp(name, own) == 0) return true;
  return false;
}

// Pushes a list of the string keys of the table at `table` whose values are functions.
void pushFunctionNames(lua_State* L, int table, bool skipMachinery) {
  lua_newtable(L);
  lua_Integer count = 0;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1) &&
        !(skipMachinery && isClassMachinery(lua_tostring(L, -2)))) {
      lua_pushvalue(L, -2);
      lua_rawseti(L, -4, ++count);
    }
    lua_pop(L, 1);
  }
}

void pushMemberList(lua_State* L, int meta, const char* field) {
  lua_pushstring(L, field);
  lua_rawget(L, meta);
  if (lua_istable(L, -1)) {
    pushFunctionNames(L, lua_gettop(L), false);
  } else {
    lua_newtable(L);
  }
  lua_remove(L, -2);
}

// _QVAPICLASSES(): {ClassName = {methods = {...}, get = {...}, set = {...}}} for every
// class in the class registry, read from the metatables the registrars built.
int apiClasses(lua_State* L) {
  lua_newtable(L);
  const int result = lua_gettop(L);
  for (const auto& [name, ref] : qv::scriptHost.classRegistry) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    const int meta = lua_gettop(L);
    lua_createtable(L, 0, 3);
    pushFunctionNames(L, meta, true);
    lua_setfield(L, -2, "methods");
    pushMemberList(L, meta, "G");
    lua_setfield(L, -2, "get");
    pushMemberList(L, meta, "S");
    lua_setfield(L, -2, "set");
    lua_setfield(L, result, name.c_str());
    lua_pop(L, 1);
  }
  return 1;
}

// _QVHANDLEKIND(value): the type name an engine handle carries ("Canvas", "Image", ...),
// or nil for any other value, so the fuzzer can sort what calls hand back by kind.
int handleKind(lua_State* L) {
  const qv::ObjectHandle* handle = qv::toHandle(L, 1);
  if (handle == nullptr || handle->typeName == nullptr) return 0;
  lua_pushstring(L, handle->typeName);
  return 1;
}

#ifdef QV_APIFUZZ_PLANTED_FAULT
// The fault the fuzzer's own test must find: given a string, it reads the byte after
// the string's terminating zero, just outside the string's allocation.
int plantedFault(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  lua_pushinteger(L, static_cast<unsigned char>(text[length + 1]));
  return 1;
}

// The hang it must find: the game thread waits for ever, deaf to the quit that a stop
// signal asks for, as a wait for something that never comes would be.
int plantedHang(lua_State*) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
#endif

const qv::LuaGlobal kIntrospection[] = {
    {"_QVAPICLASSES", apiClasses},
    {"_QVHANDLEKIND", handleKind},
#ifdef QV_APIFUZZ_PLANTED_FAULT
    {"plantedFault", plantedFault},
    {"plantedHang", plantedHang},
#endif
};

}  // namespace

void registerIntrospection(lua_State* L) { qv::registerLuaGlobals(L, kIntrospection); }

}  // namespace qvfuzz
