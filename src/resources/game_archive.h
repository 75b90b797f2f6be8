#pragma once
// A mounted ".qva" archive: its directory, read once at mount time, and the archive file.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "io/stream.h"
#include "platform/file_handle.h"

namespace qv {

struct ArchiveEntry {
  uint64_t offset = 0;  // absolute, in the archive file
  uint64_t size = 0;
};

struct GameArchive {
  // One map of offset and size per key: one search finds both.
  std::map<uint64_t, ArchiveEntry> entries;
  // The archive's read-only descriptor, the directory read through it at mount and the
  // entry readers afterwards: one outliving the archive (unmounted while a loader still
  // reads) keeps it open.
  std::shared_ptr<const SharedFile> file;
  std::mutex archiveMutex;  // over `entries` and the opening of entries
};

// Reads the archive at `path`. Null when the file cannot be opened (`corrupt` false) or
// its directory is damaged (`corrupt` true); nothing is logged here.
std::unique_ptr<GameArchive> readGameArchive(const std::string& path, bool& corrupt);

// An entry reader on its own file handle, or nullStream.
Stream* openArchiveEntry(GameArchive& archive, uint64_t key, std::string_view name);

}  // namespace qv
