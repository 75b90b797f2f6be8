#pragma once
// The baked shader file of the Shaper (vertex) and Painter (fragment) kinds: one
// compressed block holding the stage's interface and its SPIR-V code.
//
// How to use: a loader decompresses the file (openShaderFile) and parses the body with
// readShaderBody, which checks every field against the bytes it has; the code it points
// at then goes to copySpirv for an aligned copy. qvpack builds the same body with
// writeShaderBody and wraps it with writeShaderFile.
//
// Body of a shaper: u16 output count; per output l (u16), b, c, r (u8 each), d count
// (u8), d values (u32 each), the name (packed string); u16 input mask; the stage
// interface; u64 code size; the code. A painter's body is the stage interface, the code
// size and the code. Stage interface: u16 uniform size, u16 member count, per member
// offset u16, size u16, name; u16 image count, the image names (slot = position).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/binary_coding.h"

namespace qv {

// The compressed block's header: bits 3 to 5 give the size byte count.
inline constexpr uint8_t shaderBlockMask = 0x38;
inline constexpr uint8_t shaderBlockShift = 3;

// The first word of every SPIR-V module.
inline constexpr uint32_t spirvMagic = 0x07230203u;

// The vertex inputs a shaper can read, one per input-mask bit.
inline constexpr unsigned vertexInputBitCount = 10;

struct UniformMember {
  uint16_t offset = 0;
  uint16_t size = 0;
  bool operator==(const UniformMember&) const = default;
};

// The engine gives these values no meaning: a painter's resource name carries them so
// that it selects the painter file built for exactly these outputs.
struct ShaderOutput {
  int32_t l = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t r = 0;
  std::vector<uint32_t> d;
  bool operator==(const ShaderOutput&) const = default;
};

// What the file says of a stage's uniform block and image slots.
struct StageLayout {
  std::map<std::string, UniformMember> members;  // a repeated name: the later entry
  std::map<std::string, uint16_t> images;        // name -> slot; a repeated name: the later slot
  uint16_t uniformSize = 0;
  uint16_t imageCount = 0;  // the number of entries in the file
};

struct ShaderBody {
  std::map<std::string, ShaderOutput> outputs;  // shapers only
  uint16_t inputMask = 0;                       // shapers only
  StageLayout layout;
  const uint8_t* code = nullptr;  // into the parsed buffer, not aligned
  uint64_t codeSize = 0;
};

// Parses a decompressed body. False when a field runs past the data, the code is empty,
// not a whole number of words or lacks the SPIR-V magic number, a uniform member lies
// outside the uniform block, or the input mask names inputs that do not exist.
bool readShaderBody(const uint8_t* data, uint64_t size, bool shaper, ShaderBody& out);

// The code as 32-bit words (drivers read SPIR-V as words; the file gives no alignment).
std::vector<uint32_t> copySpirv(const uint8_t* code, uint64_t size);

// openBakedComponent's result codes.
enum ShaderFileCode : int { kShaderFileOpen = 0, kShaderFileMissing = 1, kShaderFileDamaged = 3 };

// Opens the file by its key through the game sources and decompresses it.
int openShaderFile(const std::string& fileKey, DecodedBlock& out);

// The writer's side. Entries are written in map order; `code` is the SPIR-V module.
std::string writeShaderBody(const ShaderBody& body, bool shaper, std::string_view code);
// The whole file: the body as one compressed block. False when it is too large.
bool writeShaderFile(BinaryStream& out, std::string_view body);

}  // namespace qv
