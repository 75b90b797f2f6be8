#include "script/protected_call.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "core/log.h"
#include "script/script_interrupt.h"
#include "script/script_place.h"

namespace qv {

namespace {

// __tostring may raise or return a non-string; it runs protected, and then only a string
// it returned counts.
int errorObjectText(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// What the log says for an error object: a string or a number as its text; anything
// else by its type, and by its __tostring when it has one (a table error object usually
// does, when it carries a message at all).
std::string errorText(lua_State* L) {
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    // lua_tolstring turns a number into a string in place; the object is popped anyway.
    size_t length = 0;
    const char* chars = lua_tolstring(L, -1, &length);
    return std::string(chars, length);
  }
  std::string text = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
  if (lua_checkstack(L, 2) && luaL_getmetafield(L, -1, "__tostring") != LUA_TNIL) {
    lua_pop(L, 1);
    lua_pushcfunction(L, errorObjectText);
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) text += " " + std::string(lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return text;
}

}  // namespace

// `Self` is a Script's class only while its chunk runs, and nil after it: a helper's
// function that reads it when called later stops with Lua's own words, which do not say
// why. The warning says it.
constexpr std::string_view kNilSelf = "a nil value (global 'Self')";
constexpr std::string_view kNilSelfHint =
    " (Self is a Script's class only while its chunk runs: a function called later keeps it in a local, "
    "local M = Self, and reads M)";

void logLuaError(lua_State* L, std::string_view hook) {
  const int top = lua_gettop(L);
  // An interrupted script was named when it was interrupted.
  if (lua_type(L, -1) == LUA_TSTRING && isScriptInterruption(lua_tostring(L, -1))) {
    lua_settop(L, top - 1);
    return;
  }
  try {
    std::string text = errorText(L);
    if (text.find(kNilSelf) != std::string::npos) text += kNilSelfHint;
    if (!hook.empty()) text = std::string(hook) + ": " + text;
    logMessage("WARNING", text, LogLevel::Warning);
  } catch (const std::bad_alloc&) {
    // The text (or the log's repeat memory) needed memory that is not there, most often
    // because the error is Lua's own "not enough memory": a fixed line needs none.
    logFixedOutOfMemory();
  }
  lua_settop(L, top - 1);
}

namespace {
std::atomic<uint64_t> luaMemoryErrors{0};
}  // namespace

uint64_t luaMemoryErrorCount() { return luaMemoryErrors.load(std::memory_order_relaxed); }

bool callProtected(lua_State* L, int nargs, int nresults, std::string_view hook) {
  const ScriptCall call;
  if (call.refused()) {
    // The step was cut after an interruption: nothing more of it runs.
    lua_pop(L, nargs + 1);
    return false;
  }
  const int status = lua_pcall(L, nargs, nresults, 0);
  if (status == LUA_OK) return true;
  if (lua_type(L, -1) == LUA_TSTRING && isScriptInterruption(lua_tostring(L, -1))) noteCaughtInterruption(call.nested());
  if (status == LUA_ERRMEM) luaMemoryErrors.fetch_add(1, std::memory_order_relaxed);
  logLuaError(L, hook);
  return false;
}

void logFixedOutOfMemory() noexcept {
  try {
    printLine("WARNING: not enough memory");
  } catch (...) {
    // The log's lock could not be taken: nothing is left to say it with.
  }
}

namespace protected_call_detail {

bool noRoomForCall(lua_State* L, int nargs) {
  lua_pop(L, nargs);
  logFixedOutOfMemory();
  return false;
}

}  // namespace protected_call_detail

int callProtectedWarn(lua_State* L, int nresults) { return callProtected(L, 2, nresults) ? 1 : 0; }

namespace {

int scriptNative(lua_State* L) {
  const auto function = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
  const int results = guardNativeMemory(L, [&] { return function(L); });
  // A callback of this function was interrupted: the script that called it is, too.
  if (takeCaughtInterruption()) raiseInterruption(L);
  return results;
}

}  // namespace

void pushScriptNative(lua_State* L, lua_CFunction function) {
  lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
  lua_pushcclosure(L, scriptNative, 1);
}

lua_CFunction engineFunctionAt(lua_State* L, int index) {
  const lua_CFunction function = lua_tocfunction(L, index);
  if (function != scriptNative) return function;
  // A C closure's upvalues have no name, so lua_getupvalue answers "" for the first.
  const int top = lua_gettop(L);
  if (!lua_checkstack(L, 1) || lua_getupvalue(L, index, 1) == nullptr) return function;
  const auto inner = reinterpret_cast<lua_CFunction>(lua_touserdata(L, -1));
  lua_settop(L, top);
  return inner;
}

void raiseOutOfMemory(lua_State* L) {
  bool built = false;
  try {
    const std::string text = scriptErrorPrefix(L) + "not enough memory";
    lua_pushlstring(L, text.data(), text.size());
    built = true;
  } catch (const std::bad_alloc&) {
  }
  if (!built) lua_pushliteral(L, "not enough memory");
  lua_error(L);
  std::abort();
}

void raiseScriptError(lua_State* L, const char* message) {
  const std::string text = scriptErrorPrefix(L) + message;
  lua_pushlstring(L, text.data(), text.size());
  lua_error(L);
  // lua_error never returns.
  std::abort();
}

}  // namespace qv
