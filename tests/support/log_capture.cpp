/*
 * Points the engine's log at a temporary file and reads that file back on demand. Clearing erases
 * nothing: it moves the offset from which text() returns output.
 */
#include "support/log_capture.h"

#include <algorithm>

#include "core/log.h"

namespace qvtest {

LogCapture::LogCapture() : file_(std::tmpfile()) {
  qv::resetLogRepeats();
  qv::setLogStream(file_);
}

LogCapture::~LogCapture() {
  // Comes before the fclose, so the log isn't left holding a closed stream.
  qv::setLogStream(nullptr);  // standard output again
  std::fclose(file_);
  qv::resetLogRepeats();
}

std::string LogCapture::text() {
  std::fflush(file_);
  std::rewind(file_);
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, got);
  // The log goes on writing at the end.
  std::fseek(file_, 0, SEEK_END);
  return out.substr(std::min(out.size(), static_cast<size_t>(start_)));
}

void LogCapture::clear() {
  std::fflush(file_);
  std::fseek(file_, 0, SEEK_END);
  start_ = std::ftell(file_);
  qv::resetLogRepeats();
}

}  // namespace qvtest
