#pragma once
// Stopping a script that does not return once the game has been asked to end: a loop whose
// exit condition is wrong, in Update, a queued call, a coroutine or a finaliser, or a busy
// wait on input that is applied only between steps. The game's end waits for the running
// Lua to return, so such a script kept the process (and a core) for ever after the window
// had gone.
//
// The Lua side: while Lua runs on a thread of the state it is listed here (the main
// state, each coroutine while it is resumed, the engine's own threads), and each call the
// engine makes into the game's Lua from outside every script counts as progress
// (ScriptCall). The watch (core/script_stop_watch.h) sees when no call has begun or ended
// for a grace after the stop, and interrupts: a count hook is armed on every listed
// thread, from the watch's own thread, and the first to run raises an error in the running
// script after logging the place and the function it stopped; the rest of that step then
// runs no Lua. The shutdown's scripts share one budget instead, which the hook itself
// keeps. Without a stop or a shutdown no hook is ever set, so a game pays nothing for it.
//
// Lua runs no debug hook inside a finaliser, so the finalisers scripts set run in a
// coroutine of their own (setmetatable wraps them), where the hook does run.

#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace qv {

// How long the script running when the game was asked to end has before it is
// interrupted: far longer than any step of a game that runs.
inline constexpr std::chrono::milliseconds kScriptStopGrace{1500};

// The time the scripts of the game's end have together (every Deactivated, queued call and
// finaliser the shutdown runs): work that builds a quit save from a big world fits; once it
// is spent, the call running is interrupted, and so is every later one that runs longer
// than kPastBudgetCall.
inline constexpr std::chrono::seconds kShutdownScriptBudget{8};
inline constexpr std::chrono::milliseconds kPastBudgetCall{50};

// The error object the interruption raises (what a script's pcall receives). The engine
// logs the interruption once, when it is made, and never the error again where it lands.
inline constexpr std::string_view kScriptInterruptedText = "the game is ending: this script was interrupted";
bool isScriptInterruption(std::string_view errorText);

// A call of the engine into the game's Lua. Only the outermost on its thread, made from
// outside every script (a walk of the loop, a hook, a delivery), counts as progress for
// the watch; one an engine function makes while a script runs (a query's callback, a
// walk a script started, a metamethod) is part of the script's call, so a loop that calls
// the engine is still one call that does not return. A driver (DrivenCalls) makes each of
// the calls it runs count on its own. Once a call has been interrupted after the game was
// asked to end, the step's later calls are refused (`refused()`): their caller runs nothing.
class ScriptCall {
 public:
  ScriptCall();
  ~ScriptCall();
  ScriptCall(const ScriptCall&) = delete;
  ScriptCall& operator=(const ScriptCall&) = delete;
  bool refused() const { return refused_; }
  // Made by an engine function while a script's call runs: an interruption it catches is
  // the script's, and goes on out of that function (noteCaughtInterruption).
  bool nested() const { return !counted_; }

 private:
  bool counted_ = false;
  bool refused_ = false;
};

// Held around the one engine call that runs many of the game's calls in turn, while that
// call is the outermost: each of them then counts as one of its own. `Calls`: the calls
// the driver makes through callProtected (the shutdown's deactivation, each Deactivated).
// `FlushEntries`: the entries a flush's walk runs, each reported by noteFlushEntry (a
// protected call an entry makes is part of the entry).
class DrivenCalls {
 public:
  enum Kind { Calls, FlushEntries };
  explicit DrivenCalls(Kind kind);
  ~DrivenCalls();
  DrivenCalls(const DrivenCalls&) = delete;
  DrivenCalls& operator=(const DrivenCalls&) = delete;

 private:
  int* depth_;
  int before_;
};

// A flush entry begins: progress when the flush is the outermost call. False when the
// step has been cut and the entry must not run.
bool noteFlushEntry();

// A protected call made inside a script's call (a query's callback, a walk a script
// started, a Lore step) caught the interruption: the engine function that made it raises
// it again as it returns to the script (takeCaughtInterruption, at every native's return),
// so that a loop around the function ends too. An outermost call that caught it clears it.
void noteCaughtInterruption(bool nested);
bool takeCaughtInterruption();
[[noreturn]] void raiseInterruption(lua_State* L);

// An engine call into Lua begins or ends. Any thread that runs Lua.
void noteScriptProgress();
uint64_t scriptProgress();

// Whether a step's calls are refused now (a call was interrupted after the stop).
bool scriptCallsCut();

// Whether the game's Lua runs now on some thread (an outermost call is in progress).
bool aScriptIsRunning();

// The shutdown's scripts begin: the cut of the last step is over, their one budget starts,
// and from then every thread Lua runs on carries the hook that ends a call past it.
// endShutdownScripts ends that.
void beginShutdownScripts();
void endShutdownScripts();
bool inShutdownScripts();
// When the shutdown's budget is spent (steady clock).
std::chrono::steady_clock::time_point shutdownBudgetEnd();

// A shutdown script is waiting for the engine's own work (the saves being written, however
// slow the disk): the budget does not run out for `span` from now, up to kSaveWaitLimit
// past its own end.
inline constexpr std::chrono::seconds kSaveWaitLimit{30};
void holdShutdownBudget(std::chrono::milliseconds span);

// The progress of the last call interrupted, and when (steady clock), for the watch's
// limit after a window close; kNoInterruption before any.
inline constexpr uint64_t kNoInterruption = ~uint64_t{0};
uint64_t lastInterruptedProgress();
std::chrono::steady_clock::time_point lastInterruptionTime();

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
