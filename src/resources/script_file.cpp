/*
 * Converts between a Script file's block and its dependency lists plus Lua chunk. The reader takes
 * an already decompressed block, while the writer also compresses.
 */
#include "resources/script_file.h"

#include "io/binary_coding.h"
#include "io/stream.h"

namespace qv {

bool readScriptDependencies(const uint8_t* block, uint64_t size, ScriptDependencies& lists,
                            uint64_t& chunkOffset) {
  BinaryStream in(openMemoryStream(block, size, false));
  if (isNullStream(in.stream)) return false;
  for (auto& list : lists) {
    list.clear();
    if (uint64_t(in.stream->tell()) >= size) return false;  // the count byte is missing
    uint8_t count = in.readByte();
    for (uint8_t i = 0; i < count; ++i) {
      list.push_back(readPackedString(in));
      // A name cut off by the block's end: the block is damaged, not a script.
      if (in.stream->atEnd()) return false;
    }
  }
  chunkOffset = uint64_t(in.stream->tell());
  // Equality is accepted: it means an empty chunk.
  return chunkOffset <= size;
}

bool writeScriptFile(BinaryStream& out, const ScriptDependencies& lists, std::string_view chunk) {
  auto* writer = new MemoryWriter;
  BinaryStream block(writer);
  for (const auto& list : lists) {
    // The count is a single byte, so 256 names would be stored as 0. The block is assembled in
    // memory first, so a refusal here leaves `out` untouched.
    if (list.size() > maxScriptDependenciesPerKind) return false;
    block.writeByte(uint8_t(list.size()));
    for (const std::string& name : list) writePackedString(block, name);
  }
  block.stream->write(chunk.data(), chunk.size());
  return writeCompressedBlock(out, writer->text(), scriptBlockMask, scriptBlockShift, false);
}

}  // namespace qv
