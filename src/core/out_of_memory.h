#pragma once
// The line a thread logs when its work ran out of memory and it goes on without it.

#include <new>
#include <string>
#include <string_view>

#include "core/log.h"

namespace qv {

// Logs "ERROR: OOM while <doing> '<name>'" (without the name when it is empty). The line
// needs memory of its own (its text, the log's repeat memory), which may be just what
// ran out: then the same line is written from a fixed buffer, which needs none, once while
// memory stays short; the further ones are counted, and the first line logged once memory
// is back says how many there were. Never throws, so a catch handler can call it last.
void logOutOfMemory(std::string_view doing, std::string_view name = {}) noexcept;

// The path taken when the line's own memory could not be had (exposed for tests).
void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name) noexcept;

}  // namespace qv
