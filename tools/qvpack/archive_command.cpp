/*
 * Packs a folder of files named by their decimal keys into one archive. The files are all read
 * into memory and the archive is built before writeOutputs is called, so a refusal on the way
 * comes before any output.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive_writer.h"
#include "commands.h"
#include "output_files.h"
#include "pack_error.h"
#include "resources/game_sources.h"

namespace qvpack {
namespace fs = std::filesystem;

std::string readWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) refuse(path.string(), "", "cannot be read");
  std::ostringstream bytes;
  // An empty file sets the fail bit on `bytes`, not on `file`, and gives an empty string.
  bytes << file.rdbuf();
  if (file.bad()) refuse(path.string(), "", "cannot be read");
  return bytes.str();
}

int archiveCommand(const std::string& outFile, const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) refuse(folder, "", "is not a folder");
  std::vector<PackedFile> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    uint64_t key = 0;
    // Only names the engine reads back as the same key: no leading zero, no other
    // characters, nothing beyond 64 bits.
    if (!qv::parseArchiveKey(name, key) || std::to_string(key) != name) {
      // A skipped file is only reported; the command still packs the others and returns 0. "007"
      // is skipped because 7 prints as "7".
      std::fprintf(stderr, "qvpack: %s: skipped (not a decimal file key)\n", entry.path().string().c_str());
      continue;
    }
    files.push_back(PackedFile{key, readWholeFile(entry.path()), entry.path().string()});
  }
  if (error) refuse(folder, "", "cannot be listed: " + error.message());
  writeOutputs({{fs::path(outFile), packArchive(std::move(files), outFile)}});
  return 0;
}

}  // namespace qvpack
