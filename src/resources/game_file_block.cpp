/*
 * Opens a game file and decodes its one block; `found` is set before decoding, so a damaged block
 * still counts as found.
 */
#include "resources/game_file_block.h"

#include "io/binary_stream.h"
#include "resources/game_sources.h"

namespace qv {

DecodedBlock readGameFileBlock(const std::string& fileKey, uint8_t mask, uint8_t shift, bool* found) {
  Stream* file = openGameFile(fileKey);
  if (found) *found = !isNullStream(file);
  if (isNullStream(file)) return {};
  BinaryStream in(file);  // closes the file
  return readCompressedBlock(in, mask, shift, false);
}

}  // namespace qv
