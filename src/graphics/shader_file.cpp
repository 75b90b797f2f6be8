/*
 * Parses and writes the uncompressed body of a shader file, and opens or wraps the compressed
 * block around it. Reading runs front to back through one BodyReader: the shaper-only part, the
 * stage interface, then the code, each part relying on the reader standing where the last one
 * stopped. writeShaderBody emits the same fields in the same order, so a layout change has to be
 * made on both sides. The parsed code is a pointer into the caller's buffer, which must outlive
 * its use.
 */
#include "graphics/shader_file.h"

#include <cstring>

#include "io/binary_stream.h"
#include "io/stream.h"
#include "resources/game_file_block.h"

namespace qv {
namespace {

// Reads through a stream over the body and remembers whether any field ran short, so
// one test after each part refuses a file that ends early (the stream's end flag stays
// set once a read comes up short: nothing here seeks).
class BodyReader {
 public:
  BodyReader(const uint8_t* data, uint64_t size) : in_(new MemoryReader(data, size, false)), size_(size) {}
  uint8_t u8() { return in_.readByte(); }
  // The stream reads signed integers; the casts keep the bits, so 0xFFFF arrives as -1 and is
  // returned as 65535.
  uint16_t u16() { return uint16_t(in_.readInt16()); }
  uint32_t u32() { return uint32_t(in_.readInt32()); }
  uint64_t u64() { return uint64_t(in_.readInt64()); }
  std::string text() { return readPackedString(in_); }
  bool ok() { return !in_.stream->atEnd(); }
  uint64_t position() { return uint64_t(in_.stream->tell()); }
  uint64_t left() { return size_ - position(); }

 private:
  BinaryStream in_;
  uint64_t size_;
};

bool readStageLayout(BodyReader& in, StageLayout& out) {
  out.uniformSize = in.u16();
  const uint16_t memberCount = in.u16();
  if (!in.ok()) return false;
  for (uint16_t i = 0; i < memberCount; ++i) {
    UniformMember member;
    member.offset = in.u16();
    member.size = in.u16();
    std::string name = in.text();
    if (!in.ok()) return false;
    // A member the block cannot hold would make every write at its offset land in the
    // next stage's data.
    if (uint32_t(member.offset) + member.size > out.uniformSize) return false;
    out.members[std::move(name)] = member;
  }
  out.imageCount = in.u16();
  if (!in.ok()) return false;
  for (uint16_t i = 0; i < out.imageCount; ++i) {
    std::string name = in.text();
    if (!in.ok()) return false;
    out.images[std::move(name)] = i;
  }
  return true;
}

}  // namespace

// On false, out may hold the fields read before the failure, so its contents count only after
// true.
bool readShaderBody(const uint8_t* data, uint64_t size, bool shaper, ShaderBody& out) {
  out = ShaderBody{};
  BodyReader in(data, size);
  if (shaper) {
    const uint16_t outputCount = in.u16();
    if (!in.ok()) return false;
    for (uint16_t i = 0; i < outputCount; ++i) {
      ShaderOutput output;
      output.l = int16_t(in.u16());
      output.b = in.u8();
      output.c = in.u8();
      output.r = in.u8();
      const uint8_t dCount = in.u8();
      // Tested before the loop: a count of 3 with fewer than 12 bytes left is refused before any
      // value is stored.
      if (!in.ok() || in.left() < uint64_t(dCount) * 4) return false;
      for (uint8_t k = 0; k < dCount; ++k) output.d.push_back(in.u32());
      std::string name = in.text();
      if (!in.ok()) return false;
      out.outputs[std::move(name)] = std::move(output);
    }
    out.inputMask = in.u16();
    // With ten inputs, 0x03FF passes and 0x0400 is refused.
    if (!in.ok() || (out.inputMask >> vertexInputBitCount) != 0) return false;
  }
  if (!readStageLayout(in, out.layout)) return false;
  out.codeSize = in.u64();
  if (!in.ok()) return false;
  // These tests must precede the magic number check: a nonzero multiple of 4 that fits in the rest
  // guarantees the four bytes copied there.
  if (out.codeSize == 0 || out.codeSize > in.left() || out.codeSize % 4 != 0) return false;
  out.code = data + in.position();
  uint32_t magic;
  // Copied instead of read through a cast pointer, because the names before the code can leave it
  // at any alignment.
  std::memcpy(&magic, out.code, 4);
  return magic == spirvMagic;
}

std::vector<uint32_t> copySpirv(const uint8_t* code, uint64_t size) {
  std::vector<uint32_t> words(size / 4);
  if (!words.empty()) std::memcpy(words.data(), code, words.size() * 4);
  return words;
}

int openShaderFile(const std::string& fileKey, DecodedBlock& out) {
  bool found = false;
  out = readGameFileBlock(fileKey, shaderBlockMask, shaderBlockShift, &found);
  // A file that was found but gives an empty block is reported as damaged, not as missing.
  if (!found) return kShaderFileMissing;
  return out ? kShaderFileOpen : kShaderFileDamaged;
}

std::string writeShaderBody(const ShaderBody& body, bool shaper, std::string_view code) {
  auto* writer = new MemoryWriter;
  BinaryStream out(writer);
  if (shaper) {
    out.writeInt16(int16_t(body.outputs.size()));
    for (const auto& [name, output] : body.outputs) {
      out.writeInt16(int16_t(output.l));
      out.writeByte(uint8_t(output.b));
      out.writeByte(uint8_t(output.c));
      out.writeByte(uint8_t(output.r));
      out.writeByte(uint8_t(output.d.size()));
      for (uint32_t value : output.d) out.writeInt32(int32_t(value));
      writePackedString(out, name);
    }
    out.writeInt16(int16_t(body.inputMask));
  }
  out.writeInt16(int16_t(body.layout.uniformSize));
  out.writeInt16(int16_t(body.layout.members.size()));
  for (const auto& [name, member] : body.layout.members) {
    out.writeInt16(int16_t(member.offset));
    out.writeInt16(int16_t(member.size));
    writePackedString(out, name);
  }
  // Image names in slot order.
  std::vector<std::string> names(body.layout.imageCount);
  // The map is sorted by name, so each name is put back at its slot: A at 1 and B at 0 are written
  // as B, A. A slot whose name was replaced by a later duplicate is still written, unnamed, which
  // keeps the slots after it in position.
  for (const auto& [name, slot] : body.layout.images)
    if (slot < names.size()) names[slot] = name;
  out.writeInt16(int16_t(names.size()));
  for (const std::string& name : names) writePackedString(out, name);
  out.writeInt64(int64_t(code.size()));
  out.stream->write(code.data(), code.size());
  return writer->text();
}

bool writeShaderFile(BinaryStream& out, std::string_view body) {
  return writeCompressedBlock(out, body, shaderBlockMask, shaderBlockShift, false);
}

}  // namespace qv
