// readCompressedBlock over outside bytes, for each caller's header layout.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "io/binary_coding.h"
#include "io/stream.h"

namespace {

// Writes a valid compressed block for each header layout, lets the input patch or replace one, and
// decodes the result. The first input byte picks both the layout and the block written with it;
// the bytes after it go to fileFromInput. A block that decodes to at least one byte has its last
// byte read.
struct Layout {
  uint8_t mask, shift;
  bool hasCompressedSize;
};
// Each shift is the position of its mask's lowest set bit: 0x1C covers bits 2 to 4, so its shift
// is 2.
constexpr Layout layouts[] = {{0xE0, 5, false}, {0xE0, 5, true}, {0x1C, 2, false}, {0x70, 4, false},
                              {0x38, 3, false}, {0xF0, 4, true}};

std::string goodBlock(const Layout& layout) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writeCompressedBlock(out, std::string(600, 'a') + "the block of a resource file, abcabcabc",
                           layout.mask, layout.shift & 7, layout.hasCompressedSize);
  return writer->text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Layout& layout = layouts[data[0] % (sizeof layouts / sizeof layouts[0])];
  static const std::string good[] = {goodBlock(layouts[0]), goodBlock(layouts[1]), goodBlock(layouts[2]),
                                     goodBlock(layouts[3]), goodBlock(layouts[4]), goodBlock(layouts[5])};
  std::string file = qvfuzz::fileFromInput(good[data[0] % 6], data + 1, size - 1);
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(file.data()), file.size(), false));
  qv::DecodedBlock block = qv::readCompressedBlock(in, layout.mask, layout.shift, layout.hasCompressedSize);
  if (block && block.size) {
    // The volatile read can't be optimised away, so a size larger than the buffer shows up under a
    // memory checker.
    volatile uint8_t last = block.data[block.size - 1];
    (void)last;
  }
  return 0;
}
