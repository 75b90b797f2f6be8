#include "support/lua_overrun_guard.h"

#include <cstdlib>
#include <cstring>

namespace qvtest {
namespace {

constexpr unsigned char kMark = 0xA5;
// An overrun starts at the block's end: the first bytes of the band tell.
constexpr size_t kChecked = 256;
// A value on Lua's stack (a TValue) on a 64-bit machine.
constexpr size_t kStackSlotBytes = 16;
constexpr int kGrowSlots = 4000;

int growStack(lua_State* L) {
  luaL_checkstack(L, kGrowSlots, nullptr);
  return 0;
}

}  // namespace

LuaOverrunGuard::LuaOverrunGuard(lua_State* L) : L_(L) {
  previous_ = lua_getallocf(L, &previousData_);
  lua_setallocf(L, &LuaOverrunGuard::allocate, this);
}

LuaOverrunGuard::~LuaOverrunGuard() { lua_setallocf(L_, previous_, previousData_); }

size_t LuaOverrunGuard::shrinkStack() {
  grownStack_ = nullptr;
  shrunkStackBytes_ = 0;
  lua_pushcfunction(L_, growStack);
  lua_call(L_, 0, 0);
  // Only the incremental collector shrinks stacks (the generational one keeps them as
  // they are until one of its major collections turns incremental).
  const int mode = lua_gc(L_, LUA_GCINC, 0, 0, 0);
  lua_gc(L_, LUA_GCCOLLECT);
  if (mode == LUA_GCGEN) lua_gc(L_, LUA_GCGEN, 0, 0);
  return shrunkStackBytes_ / kStackSlotBytes;
}

bool LuaOverrunGuard::overrun() {
  for (const auto& entry : sizes_)
    if (!bandIntact(entry.first)) overrun_ = true;
  return overrun_;
}

bool LuaOverrunGuard::bandIntact(void* block) const {
  const auto* band = static_cast<const unsigned char*>(block) + sizes_.at(block);
  for (size_t i = 0; i < kChecked; ++i)
    if (band[i] != kMark) return false;
  return true;
}

// The blocks come from realloc and free, as Lua's own allocator's do, so either can
// take over the other's blocks: a band is only extra room at the end.
void* LuaOverrunGuard::reallocate(void* block, size_t newSize) {
  const auto known = sizes_.find(block);
  if (known != sizes_.end()) {
    if (!bandIntact(block)) overrun_ = true;
    sizes_.erase(known);
  }
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  void* moved = std::realloc(block, newSize + kBand);
  if (moved == nullptr) return nullptr;  // Lua keeps the old block; it is unguarded now
  std::memset(static_cast<unsigned char*>(moved) + newSize, kMark, kBand);
  sizes_[moved] = newSize;
  return moved;
}

void* LuaOverrunGuard::allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto& guard = *static_cast<LuaOverrunGuard*>(self);
  const bool fresh = block == nullptr;
  const bool stack = block != nullptr && block == guard.grownStack_;
  void* result = guard.reallocate(block, newSize);
  // Lua moves its stack either by reallocating the block or by copying it into a fresh
  // one and freeing the old: the shrunk stack is the smaller block either way.
  if (stack) {
    guard.grownStack_ = nullptr;
    if (newSize == 0)
      guard.shrunkStackBytes_ = guard.lastFreshSize_;
    else if (newSize < oldSize)
      guard.shrunkStackBytes_ = newSize;
  } else if (newSize >= kGrowSlots * kStackSlotBytes && (fresh || newSize > oldSize)) {
    guard.grownStack_ = result;
  }
  if (fresh) guard.lastFreshSize_ = newSize;
  return result;
}

}  // namespace qvtest
