#pragma once
// Builds the bytes of a ".qva" archive in the layout of resources/archive_format.h. The
// engine only reads archives; the packer, the tests and the benchmarks write them.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ArchiveFile {
  uint64_t key = 0;
  std::string bytes;
  std::string origin;  // where it came from, for messages
};

// The archive of `files` in key order, or false with `error` set: more files than an
// archive holds, or two files of one key.
bool buildArchive(std::vector<ArchiveFile> files, std::string& archive, std::string& error);

}  // namespace qv
