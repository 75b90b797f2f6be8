#pragma once

#include <string>
#include <vector>

namespace qvpack {

// `languages`: the game's language list, which only Lore keys depend on.
int keyCommand(const std::string& kind, const std::string& name, const std::vector<std::string>& languages);
int archiveCommand(const std::string& outFile, const std::string& folder);
int gameCommand(const std::string& gameDir, const std::string& outDir);

}  // namespace qvpack
