/*
 * Fills one temporary per output, then renames them in list order; a failure in either pass
 * deletes the temporaries before refusing.
 */
#include "output_files.h"

#include <fstream>

#include "pack_error.h"

namespace qvpack {
namespace fs = std::filesystem;

void writeOutputs(const std::vector<std::pair<fs::path, std::string>>& outputs) {
  std::vector<fs::path> written;
  auto removeWritten = [&] {
    std::error_code ignored;
    for (const fs::path& path : written) fs::remove(path, ignored);
  };
  for (const auto& [path, bytes] : outputs) {
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    fs::path temporary = path;
    // Appended to the whole name, so "setup.dat" becomes "setup.dat.partial" in the same
    // directory.
    temporary += ".partial";
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (file) written.push_back(temporary);
    if (file) file.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so a late write error shows in the test below.
    if (file) file.close();
    if (!file) {
      removeWritten();
      refuse(path.string(), "", "cannot be written");
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    std::error_code error;
    // written[i] matches outputs[i]: the first loop adds one per output or refuses.
    fs::rename(written[i], outputs[i].first, error);
    if (error) {
      removeWritten();
      refuse(outputs[i].first.string(), "", "cannot be written: " + error.message());
    }
  }
}

}  // namespace qvpack
