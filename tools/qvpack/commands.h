#pragma once

#include <string>

namespace qvpack {

int keyCommand(const std::string& kind, const std::string& name);
int archiveCommand(const std::string& outFile, const std::string& folder);
int gameCommand(const std::string& gameDir, const std::string& outDir);

}  // namespace qvpack
