#include "graphics/image_file.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "io/binary_coding.h"
#include "io/binary_stream.h"
#include "io/stream.h"

namespace qv {
namespace {

constexpr uint8_t kWrapped = 0x80;
// The wrapper's size-count field: (W >> 1) & 7.
constexpr uint8_t kWrapperMask = 0x0E;
constexpr uint8_t kWrapperShift = 1;

uint64_t readLittle(const uint8_t* p, unsigned bytes) {
  uint64_t value = 0;
  for (unsigned k = 0; k < bytes; ++k) value |= uint64_t(p[k]) << (8 * k);
  return value;
}

// Reads the pixel stream most significant bit first.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint64_t size) : data_(data), bitsLeft_(size * 8) {}
  uint64_t bitsLeft() const { return bitsLeft_; }
  // False when fewer than `count` (up to 64) bits remain.
  bool read(unsigned count, uint64_t& out) {
    if (count > bitsLeft_) return false;
    out = 0;
    for (unsigned i = 0; i < count; ++i) {
      out = (out << 1) | ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
      ++position_;
    }
    bitsLeft_ -= count;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t position_ = 0;
  uint64_t bitsLeft_;
};

unsigned indexBits(uint64_t entries) {
  if (entries < 2) return 0;
  unsigned bits = 0;
  while ((uint64_t(1) << bits) < entries) ++bits;
  return bits;
}

int decodeBody(const uint8_t* data, uint64_t size, const ImagePixelDestination& destination) {
  if (size < 2) return kImageShortHeader;
  const uint8_t h = data[0], f = data[1];
  const unsigned widthBytes = ((h >> 5) & 3) + 1, heightBytes = ((h >> 3) & 3) + 1, paletteBytes = h & 7;
  uint64_t at = 2;
  if (size - at < widthBytes + heightBytes) return kImageShortHeader;
  const uint32_t width = uint32_t(readLittle(data + at, widthBytes));
  at += widthBytes;
  const uint32_t height = uint32_t(readLittle(data + at, heightBytes));
  at += heightBytes;
  if (uint32_t(width * height) == 0) return kImageEmpty;

  bool varies[4];
  uint8_t constant[4] = {0, 0, 0, 0};
  unsigned varying = 0;
  for (unsigned c = 0; c < 4; ++c) {
    varies[c] = (f >> (3 - c)) & 1;
    varying += varies[c];
  }
  const unsigned runBits = f >> 4;
  if (size - at < 4 - varying) return kImageShortHeader;
  for (unsigned c = 0; c < 4; ++c)
    if (!varies[c]) constant[c] = data[at++];

  uint64_t entries = 0;
  if (paletteBytes) {
    if (size - at < paletteBytes) return kImageShortPalette;
    entries = readLittle(data + at, paletteBytes);
    at += paletteBytes;
  }
  // The palette's bytes must be in the file before anything is taken for them.
  if (varying && entries > (size - at) / varying) return kImageShortPalette;
  uint32_t constantPixel;
  std::memcpy(&constantPixel, constant, 4);
  // Without varying channels every entry is the constants: nothing to keep.
  std::unique_ptr<uint32_t[]> palette;
  if (entries && varying) {
    palette.reset(new (std::nothrow) uint32_t[entries]);
    if (!palette) return kImageNoPaletteMemory;
    for (uint64_t k = 0; k < entries; ++k) {
      uint8_t pixel[4];
      std::memcpy(pixel, constant, 4);
      for (unsigned c = 0; c < 4; ++c)
        if (varies[c]) pixel[c] = data[at++];
      std::memcpy(&palette[k], pixel, 4);
    }
  }

  const unsigned paletteIndexBits = indexBits(entries);
  const unsigned pixelBits = paletteIndexBits ? paletteIndexBits : 8 * varying;
  const uint64_t pixels = uint64_t(width) * height;
  BitReader bits(data + at, size - at);
  // Each run covers at most 2^R pixels: a file too short for the fewest runs that could
  // cover the picture is refused before the pixel memory is asked for.
  const uint64_t bitsPerRun = runBits + pixelBits;
  if (bitsPerRun) {
    const uint64_t fewestRuns = (pixels + (uint64_t(1) << runBits) - 1) >> runBits;
    if (fewestRuns > bits.bitsLeft() / bitsPerRun) return kImageShortPixels;
  }
  uint8_t* out = destination(width, height);
  if (out == nullptr) return kImageNoPixelBuffer;

  uint64_t written = 0;
  while (written < pixels) {
    uint64_t count = 0, value = 0;
    if (!bits.read(runBits, count) || !bits.read(pixelBits, value)) return kImageShortPixels;
    uint32_t pixel;
    if (paletteIndexBits) {
      pixel = value >= entries ? 0 : varying ? palette[value] : constantPixel;
    } else {
      uint8_t bytes[4];
      std::memcpy(bytes, constant, 4);
      for (unsigned c = 0; c < 4; ++c)
        if (varies[c]) {
          bytes[c] = uint8_t(value);
          value >>= 8;
        }
      std::memcpy(&pixel, bytes, 4);
    }
    const uint64_t run = 1 + std::min(count, pixels - written - 1);
    uint8_t* start = out + written * 4;
    std::memcpy(start, &pixel, 4);
    for (uint64_t k = 1; k < run; ++k) std::memcpy(start + k * 4, &pixel, 4);
    written += run;
  }
  return kImageLoaded;
}

// ---- encoder ----

class BitWriter {
 public:
  void write(unsigned count, uint64_t value) {
    for (unsigned i = count; i-- > 0;) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

unsigned byteCount(uint64_t value) {
  unsigned count = 1;
  while (count < 8 && (value >> (8 * count)) != 0) ++count;
  return count;
}

void putLittle(std::string& out, uint64_t value, unsigned bytes) {
  for (unsigned k = 0; k < bytes; ++k) out += char(uint8_t(value >> (8 * k)));
}

struct Plan {
  bool palette = false;
  unsigned runBits = 0;
  uint64_t bytes = 0;  // without the LZ4 wrapper
};

}  // namespace

int decodeImageFile(const uint8_t* data, uint64_t size, const ImagePixelDestination& destination) {
  if (size == 0) return kImageShortHeader;
  if (!(data[0] & kWrapped)) return decodeBody(data, size, destination);
  const unsigned sizeBytes = (data[0] & kWrapperMask) >> kWrapperShift;
  if (size - 1 < sizeBytes) return kImageShortHeader;
  const uint64_t unpacked = readLittle(data + 1, sizeBytes);
  const uint64_t packedSize = size - 1 - sizeBytes;
  // A block cannot unpack to more than 255 bytes per byte, nor beyond what LZ4 handles.
  if (packedSize == 0 || packedSize > uint64_t(LZ4_MAX_INPUT_SIZE) || unpacked > uint64_t(LZ4_MAX_INPUT_SIZE) ||
      unpacked > packedSize * 255)
    return kImageBadBlock;
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[std::max<uint64_t>(unpacked, 1)]);
  if (!body) return kImageNoUnpackMemory;
  const int result = LZ4_decompress_safe(reinterpret_cast<const char*>(data + 1 + sizeBytes),
                                         reinterpret_cast<char*>(body.get()), int(packedSize), int(unpacked));
  if (result < 0 || uint64_t(result) != unpacked) return kImageBadBlock;
  return decodeBody(body.get(), unpacked, destination);
}

std::string encodeImageFile(const uint8_t* bgra, uint32_t width, uint32_t height, const ImageEncoding& encoding) {
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels == 0 || uint32_t(width * height) == 0) return {};
  auto pixelAt = [bgra](uint64_t i) {
    uint32_t value;
    std::memcpy(&value, bgra + i * 4, 4);
    return value;
  };

  bool varies[4] = {false, false, false, false};
  for (uint64_t i = 1; i < pixels; ++i)
    for (unsigned c = 0; c < 4; ++c)
      if (bgra[i * 4 + c] != bgra[c]) varies[c] = true;
  unsigned varying = 0;
  uint32_t mask = 0;
  for (unsigned c = 0; c < 4; ++c)
    if (varies[c]) {
      ++varying;
      mask |= 0xFFu << (8 * c);
    }

  // Runs of identical pixels and, while there are not too many, the distinct colours.
  std::vector<uint64_t> runs;
  std::vector<uint32_t> runColours;
  for (uint64_t i = 0; i < pixels;) {
    uint64_t j = i + 1;
    while (j < pixels && pixelAt(j) == pixelAt(i)) ++j;
    runs.push_back(j - i);
    runColours.push_back(pixelAt(i) & mask);
    i = j;
  }
  constexpr size_t kMostPaletteEntries = size_t(1) << 20;
  std::unordered_map<uint32_t, uint32_t> index;
  std::vector<uint32_t> entries;
  bool paletteFits = varying > 0;
  for (uint32_t colour : runColours) {
    if (!paletteFits) break;
    if (index.emplace(colour, uint32_t(entries.size())).second) entries.push_back(colour);
    if (entries.size() > kMostPaletteEntries) paletteFits = false;
  }

  // Every allowed layout (each run width, with and without palette) is a candidate; the
  // cheap size count picks among them, or, when the LZ4 wrapper may apply, the wrapped
  // sizes do (a larger body can compress better).
  std::vector<Plan> candidates;
  for (int usePalette = 0; usePalette < 2; ++usePalette) {
    if (usePalette && !paletteFits) continue;
    if (encoding.palette >= 0 && usePalette != encoding.palette && !(usePalette == 0 && !paletteFits)) continue;
    const unsigned pixelBits = usePalette ? indexBits(entries.size()) : 8 * varying;
    const uint64_t paletteBytes = usePalette ? byteCount(entries.size()) + entries.size() * varying : 0;
    for (unsigned r = 0; r < 16; ++r) {
      if (encoding.runBits >= 0 && int(r) != encoding.runBits) continue;
      uint64_t records = 0;
      for (uint64_t run : runs) records += (run + (uint64_t(1) << r) - 1) >> r;
      candidates.push_back(Plan{bool(usePalette), r, paletteBytes + (records * (r + pixelBits) + 7) / 8});
    }
  }

  auto encodeBody = [&](const Plan& plan) {
    std::string body;
    const unsigned widthBytes = byteCount(width), heightBytes = byteCount(height);
    const unsigned paletteSizeBytes = plan.palette ? byteCount(entries.size()) : 0;
    body += char(uint8_t(paletteSizeBytes | (heightBytes - 1) << 3 | (widthBytes - 1) << 5));
    body += char(uint8_t(plan.runBits << 4 | varies[0] << 3 | varies[1] << 2 | varies[2] << 1 | varies[3]));
    putLittle(body, width, widthBytes);
    putLittle(body, height, heightBytes);
    for (unsigned c = 0; c < 4; ++c)
      if (!varies[c]) body += char(bgra[c]);
    if (plan.palette) {
      putLittle(body, entries.size(), paletteSizeBytes);
      for (uint32_t colour : entries)
        for (unsigned c = 0; c < 4; ++c)
          if (varies[c]) body += char(uint8_t(colour >> (8 * c)));
    }
    const unsigned pixelBits = plan.palette ? indexBits(entries.size()) : 8 * varying;
    BitWriter stream;
    const uint64_t longest = uint64_t(1) << plan.runBits;
    for (size_t k = 0; k < runs.size(); ++k) {
      uint64_t value = 0;
      if (plan.palette) {
        value = index[runColours[k]];
      } else {
        for (unsigned c = 4; c-- > 0;)
          if (varies[c]) value = (value << 8) | ((runColours[k] >> (8 * c)) & 0xFF);
      }
      for (uint64_t left = runs[k]; left > 0;) {
        const uint64_t piece = std::min(left, longest);
        stream.write(plan.runBits, piece - 1);
        stream.write(pixelBits, value);
        left -= piece;
      }
    }
    return body + stream.bytes();
  };
  auto wrap = [](const std::string& body) {
    auto* writer = new MemoryWriter;
    BinaryStream out(writer);
    if (!writeCompressedBlock(out, body, kWrapperMask, kWrapperShift, false, kWrapped)) return std::string();
    return writer->text();
  };

  std::string best;
  if (encoding.lz4 == 0) {
    const Plan* smallest = &candidates.front();
    for (const Plan& plan : candidates)
      if (plan.bytes < smallest->bytes) smallest = &plan;
    return encodeBody(*smallest);
  }
  for (const Plan& plan : candidates) {
    const std::string body = encodeBody(plan);
    const std::string wrapped = wrap(body);
    if (encoding.lz4 == -1 && (best.empty() || body.size() < best.size())) best = body;
    if (!wrapped.empty() && (best.empty() || wrapped.size() < best.size())) best = wrapped;
  }
  return best.empty() ? encodeBody(candidates.front()) : best;  // too large to wrap
}

}  // namespace qv
