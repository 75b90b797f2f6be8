#pragma once
// Watches a Lua state's memory for writes past the end of its blocks. The system Lua
// library is not instrumented: a native function that pushes more values than the stack
// has room for writes past the stack's block where no sanitizer looks, and the damage
// shows later, if at all, as a crash somewhere else. While a guard lives, every block
// the state allocates or reallocates carries a band of known bytes after its end, wide
// enough to take a long overrun without harm, and the band is checked whenever Lua
// reallocates or frees the block.

#include <lua.hpp>

#include <cstddef>
#include <unordered_map>

namespace qvtest {

class LuaOverrunGuard {
 public:
  // Every block the state handles from now on goes through the guard.
  explicit LuaOverrunGuard(lua_State* L);
  // The state's own allocator again; the guard's blocks stay valid for it.
  ~LuaOverrunGuard();
  LuaOverrunGuard(const LuaOverrunGuard&) = delete;
  LuaOverrunGuard& operator=(const LuaOverrunGuard&) = delete;

  // Leaves the stack in a block of the guard's and as small as Lua keeps it, the state a
  // game's stack is in after the collector has run: grown far in a nested call, then
  // shrunk by a full collection. Returns the room it has, in values (0 when the shrink
  // was not seen).
  size_t shrinkStack();

  // Whether a band was found written, at a reallocation or free since the guard was made
  // or in a block that is live now.
  bool overrun();

  // How many bytes past its end a block may be overrun without harm.
  static constexpr size_t kBand = 32 * 1024;

 private:
  static void* allocate(void* self, void* block, size_t oldSize, size_t newSize);
  void* reallocate(void* block, size_t newSize);
  bool bandIntact(void* block) const;

  lua_State* L_;
  lua_Alloc previous_ = nullptr;
  void* previousData_ = nullptr;
  std::unordered_map<void*, size_t> sizes_;  // the guard's live blocks
  bool overrun_ = false;

  // Following the stack through shrinkStack: its grown block, then the size of the block
  // that took its place.
  void* grownStack_ = nullptr;
  size_t lastFreshSize_ = 0;
  size_t shrunkStackBytes_ = 0;
};

}  // namespace qvtest
