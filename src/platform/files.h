#pragma once
// File operations the standard library cannot do safely.

#include <string>

namespace qv {

enum class RenameResult { Moved, TargetExists, SourceMissing, Failed };

// Renames `from` to `to` unless something already exists at `to`, in one step where
// the file system allows it.
RenameResult renameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace qv
