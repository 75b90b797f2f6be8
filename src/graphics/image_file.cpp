#include "graphics/image_file.h"

#include <lz4.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>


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

// Writes the pixel stream most significant bit first into a buffer sized for it, 32 bits
// at a time.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // `count` is at most 32.
  void write(unsigned count, uint64_t value) {
    if (count == 0) return;
    pending_ = (pending_ << count) | (value & ((uint64_t(1) << count) - 1));
    pendingBits_ += count;
    if (pendingBits_ >= 32) {
      pendingBits_ -= 32;
      const uint32_t word = uint32_t(pending_ >> pendingBits_);
      out_[0] = uint8_t(word >> 24), out_[1] = uint8_t(word >> 16), out_[2] = uint8_t(word >> 8), out_[3] = uint8_t(word);
      out_ += 4;
    }
  }
  // The last bytes, the unused low bits of the last one zero.
  void finish() {
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      *out_++ = uint8_t(pending_ >> pendingBits_);
    }
    if (pendingBits_) *out_++ = uint8_t(pending_ << (8 - pendingBits_));
    pendingBits_ = 0;
  }

 private:
  uint8_t* out_;
  uint64_t pending_ = 0;  // the low pendingBits_ bits are still to be written
  unsigned pendingBits_ = 0;
};

unsigned byteCount(uint64_t value) {
  unsigned count = 1;
  while (count < 8 && (value >> (8 * count)) != 0) ++count;
  return count;
}

void putLittle(std::string& out, uint64_t value, unsigned bytes) {
  for (unsigned k = 0; k < bytes; ++k) out += char(uint8_t(value >> (8 * k)));
}

// Colours to their palette index, in order of first appearance: open addressing, kept at
// most half full.
class ColourIndex {
 public:
  // The colour's index, given the next one (`count`) when it is new; `added` says which.
  uint32_t find(uint32_t colour, uint32_t count, bool& added) {
    if (2 * (uint64_t(count) + 1) > slots_.size()) grow();
    for (size_t at = slotOf(colour);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.index == kEmpty) {
        slot = Slot{colour, count};
        added = true;
        return count;
      }
      if (slot.colour == colour) {
        added = false;
        return slot.index;
      }
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t colour = 0, index = kEmpty;
  };
  size_t slotOf(uint32_t colour) const { return size_t((colour * 0x9E3779B1u) >> (32 - bits_)); }
  void grow() {
    std::vector<Slot> old(size_t(1) << ++bits_);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.index != kEmpty) {
        size_t at = slotOf(slot.colour);
        while (slots_[at].index != kEmpty) at = (at + 1) & (slots_.size() - 1);
        slots_[at] = slot;
      }
  }
  std::vector<Slot> slots_;
  unsigned bits_ = 4;
};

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
  // The palette is built with each run's index into it: runValues[1] (runValues[0]
  // holds each run's varying channels, highest-numbered first, when a candidate needs them).
  constexpr size_t kMostPaletteEntries = size_t(1) << 20;
  ColourIndex index;
  std::vector<uint32_t> entries;
  std::vector<uint32_t> runValues[2];
  bool paletteFits = varying > 0;
  if (paletteFits) runValues[1].reserve(runs.size());
  for (uint32_t colour : runColours) {
    if (!paletteFits) break;
    bool added = false;
    runValues[1].push_back(index.find(colour, uint32_t(entries.size()), added));
    if (added) entries.push_back(colour);
    if (entries.size() > kMostPaletteEntries) paletteFits = false;
  }
  if (!paletteFits) std::vector<uint32_t>().swap(runValues[1]);

  // Records per run width, from the distinct run lengths (few, however many runs).
  std::unordered_map<uint64_t, uint64_t> runLengths;
  for (uint64_t run : runs) ++runLengths[run];
  auto recordsAt = [&runLengths](unsigned r) {
    uint64_t records = 0;
    for (const auto& [length, count] : runLengths) records += ((length + (uint64_t(1) << r) - 1) >> r) * count;
    return records;
  };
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
      const uint64_t records = recordsAt(r);
      candidates.push_back(Plan{bool(usePalette), r, paletteBytes + (records * (r + pixelBits) + 7) / 8});
    }
  }
  if (std::any_of(candidates.begin(), candidates.end(), [](const Plan& plan) { return !plan.palette; })) {
    runValues[0].resize(runs.size());
    for (size_t k = 0; k < runs.size(); ++k) {
      uint32_t value = 0;
      for (unsigned c = 4; c-- > 0;)
        if (varies[c]) value = (value << 8) | ((runColours[k] >> (8 * c)) & 0xFF);
      runValues[0][k] = value;
    }
  }

  const unsigned widthBytes = byteCount(width), heightBytes = byteCount(height);
  const uint64_t headerBytes = 2 + widthBytes + heightBytes + (4 - varying);
  // The body of `plan` into `out` (headerBytes + plan.bytes long).
  auto encodeBodyInto = [&](const Plan& plan, uint8_t* out) {
    const unsigned paletteSizeBytes = plan.palette ? byteCount(entries.size()) : 0;
    *out++ = uint8_t(paletteSizeBytes | (heightBytes - 1) << 3 | (widthBytes - 1) << 5);
    *out++ = uint8_t(plan.runBits << 4 | varies[0] << 3 | varies[1] << 2 | varies[2] << 1 | varies[3]);
    auto little = [&out](uint64_t value, unsigned bytes) {
      for (unsigned k = 0; k < bytes; ++k) *out++ = uint8_t(value >> (8 * k));
    };
    little(width, widthBytes);
    little(height, heightBytes);
    for (unsigned c = 0; c < 4; ++c)
      if (!varies[c]) *out++ = bgra[c];
    if (plan.palette) {
      little(entries.size(), paletteSizeBytes);
      for (uint32_t colour : entries)
        for (unsigned c = 0; c < 4; ++c)
          if (varies[c]) *out++ = uint8_t(colour >> (8 * c));
    }
    const unsigned pixelBits = plan.palette ? indexBits(entries.size()) : 8 * varying;
    const std::vector<uint32_t>& values = runValues[plan.palette];
    BitWriter stream(out);
    // One record: the count, then the pixel.
    const unsigned recordBits = plan.runBits + pixelBits;
    const uint64_t longest = uint64_t(1) << plan.runBits;
    for (size_t k = 0; k < runs.size(); ++k)
      for (uint64_t left = runs[k]; left > 0;) {
        const uint64_t piece = std::min(left, longest);
        if (recordBits <= 32) {
          stream.write(recordBits, (piece - 1) << pixelBits | values[k]);
        } else {
          stream.write(plan.runBits, piece - 1);
          stream.write(pixelBits, values[k]);
        }
        left -= piece;
      }
    stream.finish();
  };
  auto encodeBody = [&](const Plan& plan) {
    std::string body(size_t(headerBytes + plan.bytes), '\0');
    encodeBodyInto(plan, reinterpret_cast<uint8_t*>(body.data()));
    return body;
  };

  // The smallest body wins by the size count alone.
  size_t smallest = 0;
  for (size_t i = 1; i < candidates.size(); ++i)
    if (candidates[i].bytes < candidates[smallest].bytes) smallest = i;
  if (encoding.lz4 == 0) return encodeBody(candidates[smallest]);

  // Each candidate's body and then its wrapped body compete in candidate order: the
  // smallest file wins, the earliest of equal sizes. Bodies need no encoding to be
  // measured; a wrapped body is compressed only up to the size that could still win, so
  // a candidate stops as soon as it has lost. Candidates go from the smallest body up
  // (the likeliest to win early, which keeps the bound tight), spread over the cores.
  struct Best {
    uint64_t size = UINT64_MAX;
    size_t rank = SIZE_MAX;  // 2 x candidate for its body, + 1 for its wrapped body
    std::string file;        // empty for a body, encoded once it has won
  } best;
  if (encoding.lz4 == -1) best = Best{headerBytes + candidates[smallest].bytes, 2 * smallest, {}};
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].bytes < candidates[b].bytes; });
  std::mutex bestMutex;
  std::atomic<size_t> next{0};
  uint64_t largest = 0;
  for (const Plan& plan : candidates) largest = std::max(largest, headerBytes + plan.bytes);
  auto compete = [&] {
    // Each worker keeps its buffers from one candidate to the next.
    std::unique_ptr<uint8_t[]> body, packed;
    uint64_t bodyRoom = 0, packedRoom = 0;
    for (size_t n; (n = next.fetch_add(1)) < order.size();) {
      const size_t i = order[n], rank = 2 * i + 1;
      const uint64_t bodySize = headerBytes + candidates[i].bytes;
      if (bodySize > uint64_t(LZ4_MAX_INPUT_SIZE)) continue;
      // The wrapper: its first byte, then the unpacked size's bytes, then the block.
      unsigned sizeBytes = 0;
      while (sizeBytes < 8 && (bodySize >> (8 * sizeBytes)) != 0) ++sizeBytes;
      const uint64_t wrapperBytes = 1 + sizeBytes;
      uint64_t most;
      {
        std::lock_guard<std::mutex> lock(bestMutex);
        most = best.size == UINT64_MAX ? UINT64_MAX : rank < best.rank ? best.size : best.size - 1;
      }
      if (most <= wrapperBytes) continue;
      // LZ4 stops as soon as its output would pass the capacity; a block that fits is the
      // same as with room to spare.
      const int bound = LZ4_compressBound(int(bodySize));
      const int capacity = int(std::min<uint64_t>(uint64_t(bound), most - wrapperBytes));
      if (bodyRoom < bodySize) body.reset(new uint8_t[bodyRoom = bodySize]);
      if (packedRoom < uint64_t(capacity)) packed.reset(new uint8_t[packedRoom = uint64_t(capacity)]);
      encodeBodyInto(candidates[i], body.get());
      const int length = LZ4_compress_default(reinterpret_cast<const char*>(body.get()),
                                              reinterpret_cast<char*>(packed.get()), int(bodySize), capacity);
      if (length <= 0) continue;
      std::lock_guard<std::mutex> lock(bestMutex);
      const uint64_t size = wrapperBytes + uint64_t(length);
      if (size < best.size || (size == best.size && rank < best.rank)) {
        best = Best{size, rank, std::string(1, char(kWrapped | sizeBytes << kWrapperShift))};
        putLittle(best.file, bodySize, sizeBytes);
        best.file.append(reinterpret_cast<const char*>(packed.get()), size_t(length));
      }
    }
  };
  // Each worker holds a body and its compressed copy at a time: big pictures take fewer.
  constexpr uint64_t kWorkingMemory = uint64_t(2) << 30;
  const uint64_t fit = std::max<uint64_t>(1, kWorkingMemory / (3 * largest));
  size_t workers = size_t(std::min<uint64_t>({std::max(1u, std::thread::hardware_concurrency()), fit, order.size()}));
  // A small picture is done before threads would have started.
  if (largest * candidates.size() < (uint64_t(1) << 20)) workers = 1;
  std::vector<std::thread> threads;
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(compete);
  compete();
  for (std::thread& thread : threads) thread.join();

  if (best.size == UINT64_MAX) return encodeBody(candidates.front());  // too large to wrap
  if (best.file.empty()) return encodeBody(candidates[best.rank / 2]);
  return std::move(best.file);
}

}  // namespace qv
