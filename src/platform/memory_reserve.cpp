#include "platform/memory_reserve.h"

#include <sys/mman.h>

#include <cstddef>

namespace qv {
namespace {

// Enough for the end's work with a leak holding everything else: measured, the release of
// the resources and the writing of a few small saves need a few megabytes.
constexpr size_t kReserveBytes = size_t(64) << 20;

void* reserve = nullptr;

}  // namespace

void holdMemoryReserve() {
  if (reserve != nullptr) return;
  void* block = mmap(nullptr, kReserveBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block != MAP_FAILED) reserve = block;
}

void releaseMemoryReserve() {
  if (reserve == nullptr) return;
  munmap(reserve, kReserveBytes);
  reserve = nullptr;
}

}  // namespace qv
