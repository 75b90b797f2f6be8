#pragma once
// The engine's Lua state as dialogue tests need it: counted resource handles, the
// resource globals and the lore globals, with `dump(reader)` reading a reader to its end
// as "speaker:text" per line ("-" without a speaker, "+v" with a voice-over), joined by "|".

#include <lua.hpp>

#include <string>

#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "script/handles.h"
#include "script/lua_state.h"
#include "text/lore_languages.h"
#include "text/lua_lore.h"

namespace qvtest {

class LoreLua {
 public:
  // Call once the resource system the handles count in has started.
  void open() {
    L = qv::createLuaState();
    qv::setUpLuaState(L, qv::resourceHandleNatives());
    qv::registerResourceGlobals(L);
    qv::registerLoreApi(L);
    run(R"(
      function dump(r)
        local out = {}
        while r:Next() do out[#out + 1] = (r.speaker or '-') .. ':' .. r.text .. (r.voiceover and '+v' or '') end
        return table.concat(out, '|')
      end)");
  }
  // Before the resource system stops: the handles give their references back.
  void close() {
    if (L) qv::closeLuaState();
    L = nullptr;
    qv::currentLanguageIndex = 0;
  }

  // Registers the Lore's name as openable and opens it as the global `name`; "" or the error.
  std::string openLore(const std::string& name) {
    qv::registerResourceNames({{qv::findOrCreateResource("Lore", name), name}});
    return run(name + " = openResource('Lore', '" + name + "')");
  }

  // Runs a chunk; "" or the error text.
  std::string run(const std::string& code) {
    std::string error;
    // Named as a game script is, so errors begin with "test:<line>:".
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
      lua_pop(L, 1);
    }
    return error;
  }
  // tostring of an expression's value, or "error: " and the error text.
  std::string eval(const std::string& expression) {
    const std::string error = run("result = tostring(" + expression + ")");
    if (!error.empty()) return "error: " + error;
    lua_getglobal(L, "result");
    std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
  }
  // The native pointer of the handle in a global, or null.
  void* globalHandle(const char* name) {
    lua_getglobal(L, name);
    qv::ObjectHandle* handle = qv::toHandle(L, -1);
    lua_pop(L, 1);
    return handle ? handle->pointer : nullptr;
  }

  lua_State* L = nullptr;
};

}  // namespace qvtest
