#pragma once
// The one folder the engine writes into: the game's save folder.

#include <string>

#include "io/stream.h"

namespace qv {

// Creates the folder when needed and makes it the save folder; false (and the folder
// unchanged) when it cannot be made.
bool setWritableDir(const std::string& path);

// A writer on saveFolder + name, the folders on its path created first; an existing file
// is truncated. nullStream on failure, with a warning.
Stream* openWritableFile(const std::string& name);

// Deletes a file given by its full path; a file that is not there counts as deleted.
bool deleteFile(const std::string& path);

// Renames a file, both given by full paths. An existing target is never replaced; a
// missing source counts as moved.
bool moveFile(const std::string& fromPath, const std::string& toPath);

// Renames a file over another (both full paths) in one step: readers see the old file or
// the new one, never a part. False, with an error, when the rename fails.
bool replaceFile(const std::string& fromPath, const std::string& toPath);

}  // namespace qv
