#pragma once
// Runs qvpack as a build would, for tests that make their game files from sources.

#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

struct PackResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

PackResult runPack(const std::vector<std::string>& args);

}  // namespace qvtest
