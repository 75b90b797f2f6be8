#include "api_introspection.h"

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "script/handles.h"
#include "script/lua_registration.h"
#include "support/lua_api_listing.h"

namespace qvfuzz {
namespace {

// A Lua list of the names, in their order.
void pushNames(lua_State* L, const std::set<std::string>& names) {
  lua_createtable(L, int(names.size()), 0);
  lua_Integer count = 0;
  for (const std::string& name : names) {
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, ++count);
  }
}

// _QVAPI(): {globals = {...}, constants = {...}, classes = {ClassName = {methods = {...},
// get = {...}, set = {...}}}}: the global functions and the other globals the standard
// libraries do not make, and every class of the class registry, as the Lua reference's
// test lists them.
int apiListing(lua_State* L) {
  const qvtest::LuaApi api = qvtest::listLuaApi(L);
  lua_createtable(L, 0, 3);
  pushNames(L, api.functions);
  lua_setfield(L, -2, "globals");
  pushNames(L, api.constants);
  lua_setfield(L, -2, "constants");
  lua_createtable(L, 0, int(api.classes.size()));
  for (const auto& [name, members] : api.classes) {
    lua_createtable(L, 0, 3);
    pushNames(L, members.methods);
    lua_setfield(L, -2, "methods");
    pushNames(L, members.getters);
    lua_setfield(L, -2, "get");
    pushNames(L, members.setters);
    lua_setfield(L, -2, "set");
    lua_setfield(L, -2, name.c_str());
  }
  lua_setfield(L, -2, "classes");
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

// The Lua hang: a loop in a chunk of its own that never returns. The engine interrupts it
// once the driver asks the stalled run to end, and the run then ends cleanly: only the
// interruption's warning, which names this chunk's line, tells it from a run that went well.
constexpr const char* kPlantedLuaHang =
    "return function()\n"
    "  local turns = 0 while true do turns = turns + 1 end\n"
    "end\n";

void registerPlantedLuaHang(lua_State* L) {
  if (luaL_loadbuffer(L, kPlantedLuaHang, std::strlen(kPlantedLuaHang), "=[planted]") != LUA_OK ||
      lua_pcall(L, 0, 1, 0) != LUA_OK) {
    lua_pop(L, 1);
    return;
  }
  lua_setglobal(L, "plantedLuaHang");
}
#endif

const qv::LuaGlobal kIntrospection[] = {
    {"_QVAPI", apiListing},
    {"_QVHANDLEKIND", handleKind},
#ifdef QV_APIFUZZ_PLANTED_FAULT
    {"plantedFault", plantedFault},
    {"plantedHang", plantedHang},
#endif
};

}  // namespace

void registerIntrospection(lua_State* L) {
  qv::registerLuaGlobals(L, kIntrospection);
#ifdef QV_APIFUZZ_PLANTED_FAULT
  registerPlantedLuaHang(L);
#endif
}

}  // namespace qvfuzz
