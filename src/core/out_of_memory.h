#pragma once
// The line a thread logs when its work ran out of memory and it goes on without it.

#include <new>
#include <string>
#include <string_view>

#include "core/log.h"

namespace qv {

// Logs "ERROR: OOM while <doing> '<name>'" (without the name when it is empty). The line
// needs memory of its own (its text, the log's repeat memory), which may be just what
// ran out: then the plain line "ERROR: OOM" is written, which needs none. Never throws,
// so a catch handler can call it last.
inline void logOutOfMemory(std::string_view doing, std::string_view name = {}) noexcept {
  try {
    std::string text = "ERROR: OOM while ";
    text += doing;
    if (!name.empty()) {
      text += " '";
      text += name;
      text += '\'';
    }
    logMessage("ERROR", text, LogLevel::Error);
  } catch (...) {
    try {
      printLine("ERROR: OOM");
    } catch (...) {
      // The mutex could not be taken: nothing is left to say it with.
    }
  }
}

}  // namespace qv
