#pragma once
// The line a thread logs when its work ran out of memory and it goes on without it.

#include <chrono>
#include <new>
#include <string>
#include <string_view>

#include "core/log.h"

namespace qv {

// Logs "ERROR: OOM while <doing> '<name>'" (without the name when it is empty; a name of
// several lines, as a canonical name's JSON settings are, on one). The line needs memory
// of its own (its text, the log's repeat memory), which may be just what ran out: then
// the same line is written from a fixed buffer, which needs none, once while memory stays
// short (once in kOutOfMemoryQuiet, so a later spell after memory came back unseen is
// heard too); the further ones are counted, and the first line logged once memory is
// back says how many were not written. Never throws, so a catch handler can call it last.
void logOutOfMemory(std::string_view doing, std::string_view name = {}) noexcept;

inline constexpr std::chrono::seconds kOutOfMemoryQuiet{5};

// The path taken when the line's own memory could not be had (exposed for tests, with the
// time it is taken at).
void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name) noexcept;
void logOutOfMemoryWithoutMemory(std::string_view doing, std::string_view name,
                                 std::chrono::steady_clock::time_point now) noexcept;

}  // namespace qv
