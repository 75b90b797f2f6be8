#include "script/script_interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "script/blob_walks.h"
#include "script/blobs.h"
#include "script/script_place.h"

namespace qv {
namespace {

constexpr uint64_t kNotArmed = std::numeric_limits<uint64_t>::max();
// Instructions between two looks of the hook once armed: it runs only after a stop.
constexpr int kHookCount = 1000;

std::atomic<uint64_t> progressCount{0};
// The progress the pending interruption is for; kNotArmed when none is pending.
std::atomic<uint64_t> armedFor{kNotArmed};

using Clock = std::chrono::steady_clock;

// Engine calls into Lua in progress on this thread, and the depth at which a driver's own
// calls run (0: no driver).
thread_local int callDepth = 0;
thread_local int drivenDepth = 0;
thread_local int entryDepth = 0;
thread_local bool caughtInterruption = false;
// Outermost calls in progress, all threads.
std::atomic<int> outermostCalls{0};
// A call was interrupted after the stop: the rest of the step runs no Lua.
std::atomic<bool> stepCut{false};
// The shutdown's scripts run, against their one budget.
std::atomic<bool> shutdownScripts{false};
std::atomic<Clock::rep> budgetEnd{0};
// How far waits on the saves may hold the budget off: as long as one save may wait for
// another copy's lock, so that a script waiting for saves it queues for ever still ends.
std::atomic<Clock::rep> budgetCap{0};
std::atomic<Clock::rep> callBegan{0};
std::atomic<uint64_t> interruptedProgress{kNoInterruption};
std::atomic<Clock::rep> interruptedAt{0};

Clock::rep nowTicks() { return Clock::now().time_since_epoch().count(); }
Clock::rep ticksOf(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<Clock::duration>(span).count();
}

// A counted call begins: it is the one a past-budget allowance is measured from.
void countCallBegin() {
  noteScriptProgress();
  callBegan.store(nowTicks());
}

// The threads Lua runs on now, innermost last. Guarded: the watch arms them from its thread.
std::mutex listMutex;
std::vector<lua_State*>& listedThreads() {
  static std::vector<lua_State*> threads;
  return threads;
}

// The words for the function a frame runs: a blob method by its name (the blob walk knows
// it), a function the game's own code called by the name it called it by, otherwise where
// it is defined.
std::string functionWords(lua_State* L, int level, const lua_Debug& frame) {
  lua_Debug caller;
  const bool haveCaller = lua_getstack(L, level + 1, &caller) && lua_getinfo(L, "S", &caller);
  if (haveCaller && std::strcmp(caller.source, "=[qveblob]") == 0) {
    for (int local = 1; const char* name = lua_getlocal(L, &caller, local); ++local) {
      const bool isKey = std::strcmp(name, "key") == 0 && lua_type(L, -1) == LUA_TSTRING;
      std::string key = isKey ? lua_tostring(L, -1) : "";
      lua_pop(L, 1);
      if (isKey) return "'" + key + "'";
    }
  }
  // Setup, Activated and Deactivated, which the engine calls itself.
  if (haveCaller && std::strcmp(caller.what, "C") == 0 && lua_getinfo(L, "f", &caller)) {
    const bool method = lua_tocfunction(L, -1) == blobMethodCaller() && !blobState.runningMethods.empty();
    lua_pop(L, 1);
    if (method) return std::string("'") + blobState.runningMethods.back().name + "'";
  }
  const bool calledByGame = haveCaller && std::strcmp(caller.what, "C") != 0 && !isEngineChunk(caller.source);
  if (calledByGame && frame.name != nullptr && frame.namewhat[0] != '\0') return std::string("'") + frame.name + "'";
  if (std::strcmp(frame.what, "main") == 0) return std::string("the chunk of ") + frame.short_src;
  return std::string("the function defined at ") + frame.short_src + ":" + std::to_string(frame.linedefined);
}

std::string secondsText(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (span.count() % 1000 != 0) text += "." + std::to_string(span.count() % 1000 / 100);
  return text + " s";
}

// One line per place: the game's place where the script stood, and its function. A class
// whose twenty instances loop on the same line, or a handler run again for its own
// interruption, is one fault, whichever frame of that line the hook met.
void logInterruption(lua_State* L, bool pastBudget) {
  std::string place, function;
  lua_Debug frame;
  for (int level = 0; lua_getstack(L, level, &frame); ++level) {
    if (!lua_getinfo(L, "Sln", &frame)) continue;
    if (std::strcmp(frame.what, "C") == 0 || isEngineChunk(frame.source)) continue;
    place = std::string(frame.short_src) + ":" + std::to_string(frame.currentline) + ": ";
    function = functionWords(L, level, frame);
    break;
  }
  const std::string where = function.empty() ? "" : ", in " + function;
  static std::mutex loggedMutex;
  static std::set<std::string>* logged = new std::set<std::string>;  // the exit may come meanwhile
  {
    std::lock_guard lock(loggedMutex);
    if (!logged->insert(place).second) return;
  }
  const std::string budget = secondsText(kShutdownScriptBudget);
  const std::string grace = secondsText(kScriptStopGrace);
  const std::string why = pastBudget ? "and the scripts of its end had run the " + budget +
                                           " they have together (a loop that never ends, or work longer than " + budget + ")"
                                     : "and the script running had not returned " + grace +
                                           " later (a loop that never ends, or work longer than " + grace + ")";
  logWarning(place + "the game was asked to end, " + why + ": it was stopped here" + where +
             ", and the game ends as usual");
}

[[noreturn]] void interrupt(lua_State* L, bool pastBudget) {
  const uint64_t progress = progressCount.load();
  if (interruptedProgress.exchange(progress) != progress) interruptedAt.store(nowTicks());
  try {
    logInterruption(L, pastBudget);
  } catch (...) {
    // Memory or the log's lock: the interruption matters more than its line.
  }
  lua_pushlstring(L, kScriptInterruptedText.data(), kScriptInterruptedText.size());
  lua_error(L);
  std::abort();
}

// Stays set once it has interrupted: a script that catches the interruption (an xpcall
// whose handler loops, run again for its own error) is interrupted again where it goes on.
void interruptHook(lua_State* L, lua_Debug*) {
  if (shutdownScripts.load()) {
    const Clock::rep now = nowTicks();
    if (now < budgetEnd.load() || now - callBegan.load() < ticksOf(kPastBudgetCall)) return;
    interrupt(L, true);
  }
  if (!stepCut.load()) {
    uint64_t current = progressCount.load();
    // Only the call it was armed for: the call may have ended meanwhile.
    if (!armedFor.compare_exchange_strong(current, kNotArmed)) {
      lua_sethook(L, nullptr, 0, 0);
      return;
    }
    stepCut.store(true);
  }
  interrupt(L, false);
}

void arm(lua_State* L) { lua_sethook(L, interruptHook, LUA_MASKCOUNT, kHookCount); }

bool armsEveryThread() { return armedFor.load() != kNotArmed || stepCut.load() || shutdownScripts.load(); }

// Marks a coroutine a finaliser runs in (its extra space), where coroutine.isyieldable is
// false as in any finaliser: a helper that yields when it can would stop it halfway.
char finaliserMark;
bool isFinaliserThread(lua_State* L) { return *static_cast<void**>(lua_getextraspace(L)) == &finaliserMark; }

// The coroutine finalisers run in, made once and kept in the registry: a new one per call
// made every finaliser several times dearer. One that is busy (a finaliser that collects
// and so runs another) or broken (an error left it dead) is replaced.
char finaliserThreadKey;

lua_State* finaliserThread(lua_State* L) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &finaliserThreadKey) == LUA_TTHREAD) {
    lua_State* co = lua_tothread(L, -1);
    if (lua_status(co) == LUA_OK && lua_gettop(co) == 0) {
      lua_pushnil(L);  // busy while it runs
      lua_rawsetp(L, LUA_REGISTRYINDEX, &finaliserThreadKey);
      return co;  // stays on L's stack, alive, while it runs
    }
  }
  lua_pop(L, 1);
  lua_State* co = lua_newthread(L);
  *static_cast<void**>(lua_getextraspace(co)) = &finaliserMark;
  return co;
}

// A script's finaliser, run in a coroutine so that the hook can reach it.
// Upvalue 1 is the script's function; argument 1 the object.
int runFinaliser(lua_State* L) {
  ScriptCall call;
  if (call.refused()) return 0;
  lua_State* co = finaliserThread(L);
  const int thread = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 2);
  int results = 0, status;
  {
    RunningScriptThread listed(co);
    status = lua_resume(co, L, 1, &results);
  }
  if (status == LUA_OK) {
    lua_settop(co, 0);
    lua_pushvalue(L, thread);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &finaliserThreadKey);
    return 0;
  }
  if (status == LUA_YIELD) return luaL_error(L, "attempt to yield across a C-call boundary");
  lua_xmove(co, L, 1);
  return lua_error(L);
}

int finaliserAwareIsYieldable(lua_State* L) {
  lua_State* co = lua_isnone(L, 1) ? L : lua_tothread(L, 1);
  luaL_argexpected(L, co, 1, "coroutine");
  lua_pushboolean(L, lua_isyieldable(co) && !isFinaliserThread(co));
  return 1;
}

// The library's setmetatable, with a Lua `__gc` of the metatable wrapped first.
int interruptibleSetmetatable(lua_State* L) {
  const int type = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
  lua_settop(L, 2);
  if (type == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) == LUA_TFUNCTION && !lua_iscfunction(L, -1)) {
      lua_pushcclosure(L, runFinaliser, 1);
      lua_pushliteral(L, "__gc");
      lua_insert(L, -2);
      lua_rawset(L, 2);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_setmetatable(L, 1);
  return 1;
}

// The library's auxresume: the coroutine's results (or its error) moved to L, their count,
// or -1 after an error.
int resumeListed(lua_State* L, lua_State* co, int nargs) {
  if (!lua_checkstack(co, nargs)) {
    lua_pushliteral(L, "too many arguments to resume");
    return -1;
  }
  lua_xmove(L, co, nargs);
  int results = 0, status;
  {
    RunningScriptThread listed(co);
    status = lua_resume(co, L, nargs, &results);
  }
  if (status == LUA_OK || status == LUA_YIELD) {
    if (!lua_checkstack(L, results + 1)) {
      lua_pop(co, results);
      lua_pushliteral(L, "too many results to resume");
      return -1;
    }
    lua_xmove(co, L, results);
    return results;
  }
  lua_xmove(co, L, 1);
  return -1;
}

int listedResume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argexpected(L, co, 1, "coroutine");
  const int results = resumeListed(L, co, lua_gettop(L) - 1);
  if (results < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  lua_insert(L, -(results + 1));
  return results + 1;
}

int listedWrapCall(lua_State* L) {
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  const int results = resumeListed(L, co, lua_gettop(L));
  if (results >= 0) return results;
  int status = lua_status(co);
  if (status != LUA_OK && status != LUA_YIELD) {  // an error in the coroutine: close it
    status = lua_resetthread(co);
    lua_xmove(co, L, 1);
  }
  if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING &&
      !isScriptInterruption(lua_tostring(L, -1))) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int listedWrap(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, 1);
  lua_xmove(L, co, 1);
  lua_pushcclosure(L, listedWrapCall, 1);
  return 1;
}

}  // namespace

bool isScriptInterruption(std::string_view errorText) { return errorText.ends_with(kScriptInterruptedText); }

void noteScriptProgress() { progressCount.fetch_add(1, std::memory_order_relaxed); }

uint64_t scriptProgress() { return progressCount.load(std::memory_order_relaxed); }

ScriptCall::ScriptCall() {
  counted_ = callDepth == 0 || callDepth == drivenDepth;
  ++callDepth;
  if (!counted_) return;
  refused_ = stepCut.load() && !shutdownScripts.load();
  if (callDepth == 1) outermostCalls.fetch_add(1);
  countCallBegin();
}

ScriptCall::~ScriptCall() {
  --callDepth;
  if (!counted_) return;
  noteScriptProgress();
  if (callDepth != 0) return;
  outermostCalls.fetch_sub(1);
  caughtInterruption = false;
}

DrivenCalls::DrivenCalls(Kind kind) : depth_(kind == Calls ? &drivenDepth : &entryDepth), before_(*depth_) {
  // Only a driver the engine runs itself: one a script calls is part of that script's call.
  if (callDepth == 0 || callDepth == drivenDepth) *depth_ = callDepth + 1;
}

DrivenCalls::~DrivenCalls() { *depth_ = before_; }

bool noteFlushEntry() {
  if (callDepth != entryDepth || entryDepth == 0) return true;
  if (stepCut.load() && !shutdownScripts.load()) return false;
  countCallBegin();
  return true;
}

void noteCaughtInterruption(bool nested) { caughtInterruption = nested; }

bool takeCaughtInterruption() {
  if (!caughtInterruption) return false;
  caughtInterruption = false;
  return true;
}

void raiseInterruption(lua_State* L) {
  lua_pushlstring(L, kScriptInterruptedText.data(), kScriptInterruptedText.size());
  lua_error(L);
  std::abort();
}

bool scriptCallsCut() { return stepCut.load() && !shutdownScripts.load(); }

bool aScriptIsRunning() { return outermostCalls.load() > 0; }

void beginShutdownScripts() {
  budgetEnd.store(nowTicks() + ticksOf(kShutdownScriptBudget));
  budgetCap.store(budgetEnd.load() + ticksOf(kSaveWaitLimit));
  callBegan.store(nowTicks());
  shutdownScripts.store(true);
  stepCut.store(false);
  armedFor.store(kNotArmed);
  std::lock_guard lock(listMutex);
  for (lua_State* L : listedThreads()) arm(L);
}

void endShutdownScripts() { shutdownScripts.store(false); }

bool inShutdownScripts() { return shutdownScripts.load(); }

std::chrono::steady_clock::time_point shutdownBudgetEnd() { return Clock::time_point(Clock::duration(budgetEnd.load())); }

void holdShutdownBudget(std::chrono::milliseconds span) {
  if (!shutdownScripts.load()) return;
  const Clock::rep until = std::min(nowTicks() + ticksOf(span), budgetCap.load());
  Clock::rep end = budgetEnd.load();
  while (end < until && !budgetEnd.compare_exchange_weak(end, until)) {
  }
}

uint64_t lastInterruptedProgress() { return interruptedProgress.load(); }

std::chrono::steady_clock::time_point lastInterruptionTime() {
  return Clock::time_point(Clock::duration(interruptedAt.load()));
}

RunningScriptThread::RunningScriptThread(lua_State* L) : L_(L) {
  if (L == nullptr) return;
  std::lock_guard lock(listMutex);
  listedThreads().push_back(L);
  if (armsEveryThread()) arm(L);
}

RunningScriptThread::~RunningScriptThread() {
  if (L_ == nullptr) return;
  std::lock_guard lock(listMutex);
  std::vector<lua_State*>& threads = listedThreads();
  const auto found = std::find(threads.rbegin(), threads.rend(), L_);
  if (found != threads.rend()) threads.erase(std::next(found).base());
}

bool interruptRunningScript(uint64_t progress) {
  std::lock_guard lock(listMutex);
  if (listedThreads().empty()) return false;
  armedFor.store(progress);
  for (lua_State* L : listedThreads()) arm(L);
  return true;
}

void registerInterruptibleFinalisers(lua_State* L) {
  lua_pushcfunction(L, interruptibleSetmetatable);
  lua_setglobal(L, "setmetatable");
}

void registerListedCoroutines(lua_State* L) {
  // Lua leaves the main thread's extra space as it found it; threads copy it.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  *static_cast<void**>(lua_getextraspace(lua_tothread(L, -1))) = nullptr;
  lua_pop(L, 1);
  if (lua_getglobal(L, LUA_COLIBNAME) == LUA_TTABLE) {
    lua_pushcfunction(L, listedResume);
    lua_setfield(L, -2, "resume");
    lua_pushcfunction(L, listedWrap);
    lua_setfield(L, -2, "wrap");
    lua_pushcfunction(L, finaliserAwareIsYieldable);
    lua_setfield(L, -2, "isyieldable");
  }
  lua_pop(L, 1);
}

}  // namespace qv
