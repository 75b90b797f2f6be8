#pragma once

#include "resources/archive_writer.h"

namespace qvpack {

// One file of an archive: its file key, its bytes as the engine reads them, its origin.
using PackedFile = qv::ArchiveFile;

}  // namespace qvpack
