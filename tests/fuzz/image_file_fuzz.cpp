// decodeImageFile over outside bytes: patched good files (plain and LZ4-wrapped) or whole.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "graphics/image_file.h"

namespace {

std::string goodFile(int palette, int lz4) {
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 12 * 5; ++i)
    for (int v : {i / 7 * 20, 40, (i % 3) * 90, 255}) bgra.push_back(uint8_t(v));
  return qv::encodeImageFile(bgra.data(), 12, 5, {palette, 3, lz4});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string good[] = {goodFile(0, 0), goodFile(1, 0), goodFile(0, 1), goodFile(1, 1)};
  const std::string file = qvfuzz::fileFromInput(good[(data[0] >> 6) & 3], data + 1, size - 1);
  std::vector<uint8_t> pixels;
  qv::decodeImageFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), [&](uint32_t w, uint32_t h) -> uint8_t* {
    // The fuzzer's memory is limited: larger pictures are refused like a device would.
    if (uint64_t(w) * h > (uint64_t(1) << 22)) return nullptr;
    pixels.resize(size_t(w) * h * 4);
    return pixels.data();
  });
  return 0;
}
