// readShaderBody over outside bytes: a shaper's and a painter's body, patched or whole.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "graphics/shader_file.h"

namespace {

// Writes a valid body for each shader kind, lets the input patch or replace one, and reads it as
// that same kind. The top bit of the first byte chooses the kind. A body that is accepted must
// yield at least one code word and keep its uniform members inside the uniform block.
std::string goodBody(bool shaper) {
  qv::ShaderBody body;
  body.outputs["texCoord"] = qv::ShaderOutput{0, 0, 2, 1, {2, 3}};
  body.inputMask = 0x81;
  body.layout.uniformSize = 80;
  // The two members fill the block exactly: 0 to 64, then 64 + 16 = 80, the uniformSize above.
  body.layout.members["DyeOn"] = {0, 64};
  body.layout.members["DyeOff"] = {64, 16};
  body.layout.images["Texture"] = 0;
  body.layout.imageCount = 1;
  // Sixteen bytes make four 32-bit words, the first of which becomes the SPIR-V magic number.
  std::string code(16, '\0');
  const uint32_t magic = qv::spirvMagic;
  code.replace(0, 4, reinterpret_cast<const char*>(&magic), 4);
  return qv::writeShaderBody(body, shaper, code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string good[] = {goodBody(false), goodBody(true)};
  const bool shaper = data[0] & 0x80;
  const std::string file = qvfuzz::fileFromInput(good[shaper], data + 1, size - 1);
  qv::ShaderBody body;
  if (qv::readShaderBody(reinterpret_cast<const uint8_t*>(file.data()), file.size(), shaper, body)) {
    std::vector<uint32_t> words = qv::copySpirv(body.code, body.codeSize);
    // back() needs a non-empty vector, so this relies on the reader refusing a body without code.
    volatile uint32_t last = words.back();
    (void)last;
    for (const auto& [name, member] : body.layout.members)
      if (member.offset + member.size > body.layout.uniformSize) __builtin_trap();
  }
  return 0;
}
