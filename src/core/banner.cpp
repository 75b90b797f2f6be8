/*
 * Builds the framed start-up banner as four strings.
 */
#include "core/banner.h"

#include "core/version.h"

namespace qv {

std::array<std::string, 4> bannerLines() {
  const std::string rule = "~------------------------------~";
  std::string name = "| Quorvantis Engine";
  name.resize(31, ' ');
  name += "|";
  // Not padded: 14 fixed characters before and 6 after make 32 only with a 12-character version.
  const std::string version = std::string("|     Version ") + kEngineVersion + "     |";
  return {rule, name, version, rule};
}

}  // namespace qv
