#pragma once

#include <string>
#include <vector>

#include "packed_file.h"

namespace qvpack {

// The archive's bytes, or a refusal naming the archive.
std::string packArchive(std::vector<PackedFile> files, const std::string& archiveName);

}  // namespace qvpack
