#pragma once
// Writes qvpack's results all or nothing: every file goes to a temporary name beside
// its target first and is renamed into place only when all of them were written.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvpack {

void writeOutputs(const std::vector<std::pair<std::filesystem::path, std::string>>& outputs);

}  // namespace qvpack
