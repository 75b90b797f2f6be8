// The Lua reference in docs/lua/ against the API the engine registers: every global,
// every class property and method, and nothing the engine lacks.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/startup_worker.h"
#include "script/lua_state.h"
#include "script/script_host.h"
#include "support/engine_run.h"

namespace {

// A documented name is the first cell of a table row, in backticks: `name` for a
// global, `Class.name` for a property, `Class:name` for a method. A property row says
// "read-only" exactly when scripts cannot set the property.
struct Reference {
  std::map<std::string, std::string> rows;  // documented name -> "page: row"
};

Reference readReference() {
  Reference reference;
  const std::regex firstCell(R"(^\|\s*`([^`]+)`\s*\|)");
  for (const auto& entry : std::filesystem::directory_iterator(qvtest::sourceRoot() / "docs" / "lua")) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream page(entry.path());
    std::string line;
    while (std::getline(page, line)) {
      std::smatch match;
      if (std::regex_search(line, match, firstCell))
        reference.rows.emplace(match[1].str(), entry.path().filename().string() + ": " + line);
    }
  }
  return reference;
}

std::set<std::string> stringKeys(lua_State* L, int table) {
  std::set<std::string> keys;
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TSTRING) keys.insert(lua_tostring(L, -1));
  }
  return keys;
}

// What a script of a plain Lua with the standard libraries the engine opens finds in _G.
std::set<std::string> standardGlobals() {
  lua_State* L = luaL_newstate();
  const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},         {LUA_COLIBNAME, luaopen_coroutine},
                                {LUA_MATHLIBNAME, luaopen_math},   {LUA_STRLIBNAME, luaopen_string},
                                {LUA_TABLIBNAME, luaopen_table},   {LUA_UTF8LIBNAME, luaopen_utf8}};
  for (const luaL_Reg& library : libraries) {
    luaL_requiref(L, library.name, library.func, 1);
    lua_pop(L, 1);
  }
  lua_pushglobaltable(L);
  std::set<std::string> names = stringKeys(L, lua_gettop(L));
  lua_close(L);
  return names;
}

// The engine's names in the reference's notation, each with "read-only" for properties
// that have a getter and no setter.
std::map<std::string, std::string> engineNames() {
  std::map<std::string, std::string> names;
  lua_State* L = qv::createLuaState();
  EXPECT_NE(L, nullptr);
  if (L == nullptr) return names;
  qv::registerLuaApi(L);

  const std::set<std::string> standard = standardGlobals();
  lua_pushglobaltable(L);
  for (const std::string& name : stringKeys(L, lua_gettop(L)))
    if (!standard.contains(name)) names.emplace(name, "");
  lua_pop(L, 1);

  const std::set<std::string> internal = {"G", "S", "_CLASSNM"};
  for (const auto& [className, ref] : qv::scriptHost.classRegistry) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    const int meta = lua_gettop(L);
    lua_getfield(L, meta, "G");
    const std::set<std::string> getters = stringKeys(L, lua_gettop(L));
    lua_getfield(L, meta, "S");
    const std::set<std::string> setters = stringKeys(L, lua_gettop(L));
    for (const std::string& name : getters)
      names.emplace(className + "." + name, setters.contains(name) ? "" : "read-only");
    for (const std::string& name : setters)
      if (!getters.contains(name)) names.emplace(className + "." + name, "");
    for (const std::string& name : stringKeys(L, meta))
      if (!internal.contains(name) && !name.starts_with("__")) names.emplace(className + ":" + name, "");
    lua_settop(L, meta - 1);
  }
  qv::closeLuaState();
  return names;
}

TEST(LuaReference, DocumentsEveryGlobalClassMemberAndConstantTheEngineRegisters) {
  const std::map<std::string, std::string> engine = engineNames();
  const Reference reference = readReference();
  ASSERT_GT(engine.size(), 100u);  // the whole API was registered

  std::string undocumented, unknown, readOnly;
  for (const auto& [name, kind] : engine) {
    auto row = reference.rows.find(name);
    if (row == reference.rows.end()) {
      undocumented += "  " + name + (kind.empty() ? "" : " (" + kind + ")") + "\n";
      continue;
    }
    const bool property = name.find('.') != std::string::npos;
    const bool saysReadOnly = row->second.find("read-only") != std::string::npos;
    if (property && saysReadOnly != (kind == "read-only"))
      readOnly += "  " + name + (kind.empty() ? " can be set" : " is read-only") + "\n";
  }
  for (const auto& [name, row] : reference.rows)
    if (!engine.contains(name)) unknown += "  " + row + "\n";

  EXPECT_EQ(undocumented, "") << "registered by the engine, missing from docs/lua/:\n" << undocumented;
  EXPECT_EQ(unknown, "") << "documented in docs/lua/, the engine has no such name:\n" << unknown;
  EXPECT_EQ(readOnly, "") << "documented with the wrong access:\n" << readOnly;
}

}  // namespace
