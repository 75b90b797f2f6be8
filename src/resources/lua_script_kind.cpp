#include "resources/lua_script_kind.h"

#include "resources/script_kind.h"
#include "script/lua_registration.h"

namespace qv {
namespace {

// setAutoGC(on): nil, false or no argument turn the periodic collection off.
int luaSetAutoGC(lua_State* L) {
  setAutoGC(lua_toboolean(L, 1));
  return 0;
}

constexpr LuaGlobal scriptKindGlobals[] = {
    {"setAutoGC", luaSetAutoGC},
};

}  // namespace

bool registerScriptKindGlobals(lua_State* L) { return registerLuaGlobals(L, scriptKindGlobals); }

}  // namespace qv
