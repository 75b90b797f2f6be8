#pragma once
// The ordered list of game sources that every game file is read through: directories on
// disk and packed ".qva" archives, asked in mount order.

#include <string>
#include <string_view>

#include "io/stream.h"

namespace qv {

// Appends a directory (when `path` is one) or an archive. False when the archive file
// cannot be opened (nothing logged) or its directory is damaged (the error
// "<path> corrupt").
bool mountGameSource(const std::string& path);

// A stream from the first source that has `name`, or nullStream. Archives answer only to
// decimal file keys without a leading zero; directories only to relative paths that stay
// inside their root. The caller owns the result.
Stream* openGameFile(std::string_view name);

// Removes every source and forgets the save folder.
void unmountGameSources();

// The save folder (ending in "/"), empty before it is set. Guarded with the sources.
std::string copySaveFolder();
void setSaveFolder(const std::string& folder);

// Whether a directory source may open `name` under its root: not absolute, no NUL and
// no ".." segment.
bool isSafeRelativeName(std::string_view name);

// The file key an archive answers to for `name`: decimal digits, the first one 1 to 9;
// a number beyond 64 bits is key 0. False for any other name.
bool parseArchiveKey(std::string_view name, uint64_t& key);

}  // namespace qv
