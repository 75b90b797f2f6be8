#pragma once
// Stopping a script that does not return once the game has been asked to end: a loop whose
// exit condition is wrong, in Update, a queued call, a coroutine or a finaliser, or a busy
// wait on input that is applied only between steps. The game's end waits for the running
// Lua to return, so such a script kept the process (and a core) for ever after the window
// had gone.
//
// The Lua side: while Lua runs on a thread of the state it is listed here (the main
// state, each coroutine while it is resumed, the engine's own threads), and every engine
// call into Lua counts as progress. The watch (core/script_stop_watch.h) sees when no call
// has begun or ended for a grace after the stop, and interrupts: a count hook is armed on
// every listed thread, from the watch's own thread, and the first to run raises an error in
// the running script, once for that call, after logging the place and the function it
// stopped. Without a stop no hook is ever set, so a game pays nothing for it.
//
// Lua runs no debug hook inside a finaliser, so the finalisers scripts set run in a
// coroutine of their own (setmetatable wraps them), where the hook does run.

#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qv {

// How long the running script has, after the game was asked to end, before it is
// interrupted: far longer than any step of a game that runs.
inline constexpr std::chrono::milliseconds kScriptStopGrace{1500};

// The error object the interruption raises (what a script's pcall receives). The engine
// logs the interruption once, when it is made, and never the error again where it lands.
inline constexpr std::string_view kScriptInterruptedText = "the game is ending: this script was interrupted";
bool isScriptInterruption(std::string_view errorText);

// An engine call into Lua begins or ends. Any thread that runs Lua.
void noteScriptProgress();
uint64_t scriptProgress();

// Lists `L` as a thread Lua runs on for the object's life (innermost last), and arms it
// when an interruption is due already (a coroutine resumed after the hook was armed).
class RunningScriptThread {
 public:
  explicit RunningScriptThread(lua_State* L);
  ~RunningScriptThread();
  RunningScriptThread(const RunningScriptThread&) = delete;
  RunningScriptThread& operator=(const RunningScriptThread&) = delete;

 private:
  lua_State* L_;
};

// Arms the hook on every listed thread: the next Lua instruction run on any of them raises
// the interruption, provided no engine call has begun or ended since `progress` was read.
// False when no thread runs Lua. Any thread (the watch's).
bool interruptRunningScript(uint64_t progress);

// Replaces setmetatable with the form that runs a Lua `__gc` in a coroutine of its own.
void registerInterruptibleFinalisers(lua_State* L);

// coroutine.resume and coroutine.wrap, as the library's own, listing the coroutine while it
// runs.
void registerListedCoroutines(lua_State* L);

}  // namespace qv
