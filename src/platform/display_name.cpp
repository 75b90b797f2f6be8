/*
 * Copies the DISPLAY variable into a string, so callers never meet a null pointer.
 */
#include "platform/display_name.h"

#include <cstdlib>

namespace qv {

std::string environmentDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

}  // namespace qv
