#include "script/lua_state.h"

#include <string>

#include "core/log.h"
#include "script/script_host.h"

namespace qv {

ScriptHost scriptHost;

namespace {

// Lua hands a warning over in pieces (tocont set on all but the last); one whole warning
// is one log message. A warning never spans threads, so each thread gathers its own.
void logLuaWarning(void*, const char* piece, int tocont) {
  thread_local std::string pending;
  thread_local bool continuing = false;
  // A lone piece starting with '@' is a control message ("@on", "@off"); the engine's
  // warnings are always on.
  if (!continuing && !tocont && piece[0] == '@') return;
  pending += piece;
  continuing = tocont != 0;
  if (continuing) return;
  logWarning(pending);
  pending.clear();
}

// Reached only when an error escapes every protected call, which the engine never lets
// happen; Lua aborts the process after this returns.
int reportLuaPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  logError(std::string("Lua panic: ") + (message ? message : ""));
  return 0;
}

}  // namespace

lua_State* createLuaState() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua_setwarnf(L, logLuaWarning, nullptr);
  lua_atpanic(L, reportLuaPanic);
  printLine("Scripts interpreted with " LUA_RELEASE);
  scriptHost.luaState = L;
  return L;
}

void closeLuaState() {
  if (scriptHost.luaState != nullptr) lua_close(scriptHost.luaState);
  scriptHost = ScriptHost{};
}

}  // namespace qv
