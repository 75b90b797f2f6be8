/*
 * Builds save paths purely by joining strings, without touching the disk.
 */
#include "core/save_folder.h"

namespace qv {

std::string deriveSaveRoot(const std::string& userFolder) {
  if (userFolder.empty()) return {};
  return userFolder + "/Quorvantis/";
}

std::optional<std::string> deriveSaveFolder(const std::string& saveRoot, const std::string& codename) {
  if (codename == "." || codename == "..") return std::nullopt;
  // The explicit length 3 keeps the NUL in the set; the literal alone would stop before it.
  if (codename.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return std::nullopt;
  if (saveRoot.empty() && codename.empty()) return std::nullopt;
  // With root "a/", codename "b" gives "a/b/" and an empty one "a//".
  return saveRoot + codename + "/";
}

}  // namespace qv
