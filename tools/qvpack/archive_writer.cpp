/*
 * Wraps the engine's buildArchive, turning its error text into a refusal that names the archive.
 */
#include "archive_writer.h"

#include "pack_error.h"

namespace qvpack {

std::string packArchive(std::vector<PackedFile> files, const std::string& archiveName) {
  std::string archive, error;
  if (!qv::buildArchive(std::move(files), archive, error)) refuse(archiveName, "", error);
  return archive;
}

}  // namespace qvpack
