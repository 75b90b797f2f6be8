#pragma once
// How the engine enters Lua and how Lua-facing functions leave it with an error.
//
// Every entry from engine code into Lua that can raise runs under a protected call: an
// unprotected error would reach Lua's panic handler and end the process. A failure is
// logged as a WARNING whose text is the error object as a string (numbers converted; any
// other object is named by its type, with its __tostring text when it has one), the
// error is popped and the engine goes on. Where the engine calls a function a script
// handed it (a hook), the warning starts with the hook's name and ": ", so the log says
// which of the game's functions failed.

#include <lua.hpp>

#include <string_view>
#include <type_traits>
#include <utility>

namespace qv {

// Logs the error object on the stack top as a warning (after "hook: " when a hook is
// named) and pops it.
void logLuaError(lua_State* L, std::string_view hook = {});

// lua_pcall with `nargs` arguments above the function. True on success (the results
// stay pushed); on failure the error is logged (named by `hook`) and popped, nothing is
// left behind.
bool callProtected(lua_State* L, int nargs, int nresults, std::string_view hook = {});

// The stack holds a function and two arguments above it: calls it with those two and
// `nresults` results. 1 on success, 0 after logging and popping the error.
int callProtectedWarn(lua_State* L, int nresults);

// Raises `message` as a Lua error after the calling script's place and the engine
// function's name ("[main]:12: drawImage: " + message, see script_place.h); does not
// return. With the C++ build of Lua this unwinds the C++ frames between here and the
// protected call.
[[noreturn]] void raiseScriptError(lua_State* L, const char* message);

namespace protected_call_detail {
template <class Body>
int trampoline(lua_State* L) {
  auto* body = static_cast<Body*>(lua_touserdata(L, lua_upvalueindex(1)));
  return (*body)(L);
}
}  // namespace protected_call_detail

// Runs native engine code that touches Lua (registration, table walks, field reads through
// metamethods) as a protected Lua call. The `nargs` values on the stack top become the
// body's arguments 1..nargs; the body returns how many results it pushed, of which
// `nresults` are kept (LUA_MULTRET for all). Failures are logged like callProtected.
template <class Body>
bool runProtected(lua_State* L, int nargs, int nresults, Body&& body) {
  using Stored = std::decay_t<Body>;  // lambdas and plain functions alike
  Stored stored(std::forward<Body>(body));
  lua_pushlightuserdata(L, &stored);
  lua_pushcclosure(L, &protected_call_detail::trampoline<Stored>, 1);
  lua_insert(L, -nargs - 1);
  return callProtected(L, nargs, nresults);
}

}  // namespace qv
