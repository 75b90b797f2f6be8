#include "support/lua_api_listing.h"

#include "script/script_host.h"

namespace qvtest {
namespace {

// The metatable fields the class system itself keeps: the getter and setter tables, the
// class name, and the metamethods ("__index", "__gc", ...), none of them a member.
bool isClassMachinery(const std::string& name) {
  return name == "G" || name == "S" || name == "_CLASSNM" || name.starts_with("__");
}

// The string keys of the table at `table`, each with whether its value is a function.
std::map<std::string, bool> stringKeys(lua_State* L, int table) {
  std::map<std::string, bool> keys;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) keys.emplace(lua_tostring(L, -2), lua_isfunction(L, -1) != 0);
    lua_pop(L, 1);
  }
  return keys;
}

std::set<std::string> namesOf(const std::map<std::string, bool>& keys) {
  std::set<std::string> names;
  for (const auto& [name, isFunction] : keys) names.insert(name);
  return names;
}

// What a script of a plain Lua with the standard libraries the engine opens finds in _G,
// with the C function of each global function (the same library is linked here, so a
// global the engine replaced has another).
std::map<std::string, lua_CFunction> standardGlobals() {
  lua_State* L = luaL_newstate();
  const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},       {LUA_COLIBNAME, luaopen_coroutine},
                                {LUA_MATHLIBNAME, luaopen_math}, {LUA_STRLIBNAME, luaopen_string},
                                {LUA_TABLIBNAME, luaopen_table}, {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : libraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  std::map<std::string, lua_CFunction> globals;
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) globals.emplace(lua_tostring(L, -2), lua_tocfunction(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
  return globals;
}

}  // namespace

LuaApi listLuaApi(lua_State* L) {
  LuaApi api;
  const int top = lua_gettop(L);
  const std::map<std::string, lua_CFunction> standard = standardGlobals();
  lua_pushglobaltable(L);
  const int globals = lua_gettop(L);
  for (const auto& [name, isFunction] : stringKeys(L, globals)) {
    auto own = standard.find(name);
    if (own != standard.end()) {
      // A standard global counts only when the engine put a function of its own there
      // (its "warn" writes to the log).
      lua_getfield(L, globals, name.c_str());
      const bool replaced = isFunction && own->second != nullptr && lua_tocfunction(L, -1) != own->second;
      lua_pop(L, 1);
      if (!replaced) continue;
    }
    (isFunction ? api.functions : api.constants).insert(name);
  }
  lua_settop(L, top);

  for (const auto& [className, ref] : qv::scriptHost.classRegistry) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    if (!lua_istable(L, -1)) {
      lua_settop(L, top);
      continue;
    }
    const int meta = lua_gettop(L);
    LuaClassMembers& members = api.classes[className];
    for (const auto& [name, isFunction] : stringKeys(L, meta))
      if (isFunction && !isClassMachinery(name)) members.methods.insert(name);
    for (const auto& [field, list] : {std::pair{"G", &members.getters}, std::pair{"S", &members.setters}}) {
      lua_getfield(L, meta, field);
      if (lua_istable(L, -1)) *list = namesOf(stringKeys(L, lua_gettop(L)));
      lua_pop(L, 1);
    }
    lua_settop(L, top);
  }
  return api;
}

}  // namespace qvtest
