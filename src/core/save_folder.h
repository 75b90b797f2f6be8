#pragma once
// Where a game's save data lives: <per-user folder>/Quorvantis/<codename>/.

#include <optional>
#include <string>

namespace qv {

// The per-user root: userFolder + "/Quorvantis/", or empty when userFolder is empty.
std::string deriveSaveRoot(const std::string& userFolder);

// saveRoot + codename + "/". A codename that could leave the root (one holding "/",
// "\\" or NUL, or "." or "..") gives no folder; so does an empty root with an empty
// codename, which would otherwise make the filesystem root the save folder.
std::optional<std::string> deriveSaveFolder(const std::string& saveRoot, const std::string& codename);

}  // namespace qv
