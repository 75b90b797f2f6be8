#pragma once
// The engine's picture format, one picture per file, and its encoder.
//
// How to use: the Image kind reads the file's bytes and calls decodeImageFile, which asks
// `destination` for the pixel memory (width x height x 4 bytes, channels blue, green,
// red, alpha) only once the file has shown it can fill it. qvpack's Image kind calls
// encodeImageFile with the pixels in texture order (row 0 first).
//
// The file: an optional LZ4 wrapper (first byte with bit 7 set: n = bits 1-3 size bytes of
// the unpacked size, then one LZ4 block), then the header byte H (bits 0-2 palette-size
// bytes P, bits 3-4 height bytes - 1, bits 5-6 width bytes - 1), the byte F (bits 3, 2, 1,
// 0: channel 0, 1, 2, 3 varies; bits 4-7 the run-count width R), width, height, one byte
// per constant channel, the palette size K (P bytes) and K entries of the varying
// channels, then the pixel bit stream (most significant bit first): runs of an R-bit
// count and one pixel (a palette index of ceil(log2 K) bits when K >= 2, else the varying
// channels, highest-numbered first), written once and repeated count more times.

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// The loader's result codes (0: the picture was decoded).
enum ImageLoadCode : int {
  kImageLoaded = 0,
  kImageMissing = 1,           // no game source has the file
  kImageNoUnpackMemory = 2,    // no memory for the unpacked data
  kImageNoFileMemory = 3,      // no memory for the packed data
  kImageBadBlock = 4,          // the LZ4 block does not unpack to exactly the stated size
  kImageEmpty = 5,             // width x height (32-bit product) is 0
  kImageShortHeader = 6,       // the file ends within the header, sizes or constants
  kImageNoPaletteMemory = 7,   // no memory for the palette
  kImageShortPalette = 8,      // the palette bytes are incomplete
  kImageNoPixelBuffer = 9,     // the destination refused the size
  kImageShortPixels = 10,      // the pixel data ends before the last pixel
};

// Where the decoded pixels go; null refuses the size (kImageNoPixelBuffer).
using ImagePixelDestination = std::function<uint8_t*(uint32_t width, uint32_t height)>;

// Decodes a whole file. Nothing outside `data` or the palette is read, and the sizes,
// the palette and the bits the runs need are checked against the bytes that remain
// before any memory is taken for them.
int decodeImageFile(const uint8_t* data, uint64_t size, const ImagePixelDestination& destination);

// How to encode: each choice forced, or (-1) the smallest the format allows.
struct ImageEncoding {
  int palette = -1;  // 0 without, 1 with a palette (when the picture has varying channels)
  int runBits = -1;  // the run-count width, 0 to 15
  int lz4 = -1;      // 0 without, 1 with the LZ4 wrapper
};

// The file of a width x height picture (BGRA bytes, row 0 first). Empty when the picture
// is empty or a side does not fit 32 bits.
std::string encodeImageFile(const uint8_t* bgra, uint32_t width, uint32_t height, const ImageEncoding& encoding = {});

}  // namespace qv
