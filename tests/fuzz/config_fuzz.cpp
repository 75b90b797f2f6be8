// The "Quorvantis.ini" parser over outside bytes.
#include <cstdint>
#include <string_view>

#include "core/config.h"
#include "fuzz_input.h"

// Parses the raw input as config text, with no good file to patch, then tries each parsed value as
// a fullscreen setting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  qv::ConfigMap map;
  qv::parseConfigText(std::string_view(reinterpret_cast<const char*>(data), size), map);
  for (const auto& [key, value] : map) qv::readStartFullscreen(value);
  return 0;
}
