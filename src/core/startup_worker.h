#pragma once
// The start-up worker: builds what the game thread will need (the Lua state and its API,
// the resource kinds, the audio device, the loader threads) while the main thread opens
// the game files, the window and the renderer.

#include <future>

struct lua_State;

namespace qv {

// Sets up a fresh state and registers every Lua global and class of the engine, as the
// worker does (the reference of the Lua API is checked against this).
void registerLuaApi(lua_State* L);

// Every resource kind of the engine with its key function, loader and free function (and
// FreeType's library for the fonts). qvpack registers the same kinds to key the names a
// game refers to exactly as the engine will.
void registerResourceKinds();

// The worker's body; false after it has shown its own error box.
bool initEngine();

class StartupWorker {
 public:
  // Starts initEngine at once on a new thread.
  void start();
  // Waits for the worker and returns its result; an exception thrown on the worker is
  // raised again here. Later calls return the first result.
  bool wait();
  bool waited() const { return waited_; }

 private:
  std::future<bool> future_;
  bool waited_ = false;
  bool result_ = false;
};

}  // namespace qv
