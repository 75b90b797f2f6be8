#include "script/lua_state.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"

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
  // A finaliser that was interrupted: named when it was interrupted ("error in __gc (...)").
  const bool interrupted = pending.ends_with(")") && isScriptInterruption(std::string_view(pending).substr(0, pending.size() - 1));
  if (!interrupted) logWarning(pending);
  pending.clear();
}

// Reached only when an error escapes every protected call, which the engine never lets
// happen; Lua aborts the process after this returns.
int reportLuaPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  logError(std::string("Lua panic: ") + (message ? message : ""));
  return 0;
}

// The release of the Lua library this process runs with, read from the library itself
// ("$LuaVersion: Lua 5.4.4  Copyright ..."), so a newer shared library shows.
std::string linkedLuaRelease() {
  const std::string_view ident = lua_ident;
  const std::string_view marker = "$LuaVersion: ";
  const size_t start = ident.find(marker);
  if (start == std::string_view::npos) return LUA_RELEASE;
  std::string_view release = ident.substr(start + marker.size());
  release = release.substr(0, release.find("  "));
  if (release.empty() || release.find('$') != std::string_view::npos) return LUA_RELEASE;
  return std::string(release);
}

}  // namespace

lua_State* createLuaState() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua_setwarnf(L, logLuaWarning, nullptr);
  lua_atpanic(L, reportLuaPanic);
  printLine("Scripts interpreted with " + linkedLuaRelease());
  scriptHost.luaState = L;
  return L;
}

void closeLuaState() {
  if (scriptHost.luaState != nullptr) lua_close(scriptHost.luaState);
  scriptHost = ScriptHost{};
}

}  // namespace qv
