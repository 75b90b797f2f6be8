#pragma once
// Captures what the engine's log writes while the object lives; the repeat suppression
// starts afresh on both sides, so one test's messages never hide another's.

#include <cstdio>
#include <string>

namespace qvtest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Everything written so far (since the last clear).
  std::string text();
  // Forgets what was written so far, and the repeat suppression with it.
  void clear();

 private:
  std::FILE* file_;
  long start_ = 0;
};

}  // namespace qvtest
