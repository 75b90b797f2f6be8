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

#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qv {

// Logs the error object on the stack top as a warning (after "hook: " when a hook is
// named) and pops it.
void logLuaError(lua_State* L, std::string_view hook = {});

// The line for an error whose text could not be built for want of memory: "WARNING: not
// enough memory", written without allocating. Never throws.
void logFixedOutOfMemory() noexcept;

// lua_pcall with `nargs` arguments above the function. True on success (the results
// stay pushed); on failure the error is logged (named by `hook`) and popped, nothing is
// left behind. A call of a step cut after an interruption (script_interrupt.h) is not
// made: the function and its arguments are popped and the answer is false.
bool callProtected(lua_State* L, int nargs, int nresults, std::string_view hook = {});

// How many calls made through callProtected (and runProtected) failed with Lua's own
// memory error, since the process started: the game loop counts a step in which a script
// ran out of memory as one that ran out itself.
uint64_t luaMemoryErrorCount();

// The stack holds a function and two arguments above it: calls it with those two and
// `nresults` results. 1 on success, 0 after logging and popping the error.
int callProtectedWarn(lua_State* L, int nresults);

// Raises `message` as a Lua error after the calling script's place and the engine
// function's name ("[main]:12: drawImage: " + message, see script_place.h); does not
// return. With the C++ build of Lua this unwinds the C++ frames between here and the
// protected call.
[[noreturn]] void raiseScriptError(lua_State* L, const char* message);

// Raises "not enough memory" as raiseScriptError raises its messages, with what it can
// still build: the place and name need memory of their own, and without it the bare
// message goes (Lua's own memory error when not even that can be made).
[[noreturn]] void raiseOutOfMemory(lua_State* L);

// Runs `call` (a native's body, returning its result count) and turns memory that runs
// out in it into raiseOutOfMemory. Lua's C++ build takes any exception that is not its
// own for an error without a message: pcall answered false and whatever stood on the
// stack top, the log "(error object is a userdata value)", and a coroutine stayed
// "normal" for ever, which coroutine.close refuses.
template <class Call>
int guardNativeMemory(lua_State* L, Call&& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // Raised once the handler is left, so the exception's own memory is back first.
  }
  raiseOutOfMemory(L);
}

// Pushes `function` for scripts to call, as a closure that runs it under
// guardNativeMemory. Every native a script can reach goes through here (globals, class
// methods, a reader's members); script_place.h names the function inside.
void pushScriptNative(lua_State* L, lua_CFunction function);

// The engine function of the function at `index`: what pushScriptNative's closure calls,
// or the C function itself; null for any other value.
lua_CFunction engineFunctionAt(lua_State* L, int index);

namespace protected_call_detail {
// The body comes as the first argument (a light userdata), taken off before it runs.
template <class Body>
int trampoline(lua_State* L) {
  auto* body = static_cast<Body*>(lua_touserdata(L, 1));
  lua_remove(L, 1);
  return guardNativeMemory(L, [&] { return (*body)(L); });
}
// The stack had no room for the call: its arguments are popped and the failure logged.
bool noRoomForCall(lua_State* L, int nargs);
}  // namespace protected_call_detail

// Runs native engine code that touches Lua (registration, table walks, field reads through
// metamethods) as a protected Lua call. The `nargs` values on the stack top become the
// body's arguments 1..nargs; the body returns how many results it pushed, of which
// `nresults` are kept (LUA_MULTRET for all). Failures are logged like callProtected.
// Nothing is allocated before the call is protected (a light C function and a light
// userdata go on the stack), so Lua memory that runs out is the call's failure, never a
// panic: callers outside every protected call (the frame hooks) rely on it.
template <class Body>
bool runProtected(lua_State* L, int nargs, int nresults, Body&& body) {
  using Stored = std::decay_t<Body>;  // lambdas and plain functions alike
  Stored stored(std::forward<Body>(body));
  if (!lua_checkstack(L, 2)) return protected_call_detail::noRoomForCall(L, nargs);
  lua_pushcfunction(L, &protected_call_detail::trampoline<Stored>);
  lua_pushlightuserdata(L, &stored);
  lua_rotate(L, -nargs - 2, 2);
  return callProtected(L, nargs + 1, nresults);
}

}  // namespace qv
