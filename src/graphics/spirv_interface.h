#pragma once
// What a SPIR-V module says of its interface: the entry point, the uniform block with its
// named members, the combined image samplers, and the stage's input and output variables.
// qvpack writes a shader file's interface from it, and the engine checks a loaded file's
// interface against its module with it. SPIRV-Cross reads the module.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct SpirvMember {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

struct SpirvResource {
  std::string name;
  uint32_t set = 0;
  uint32_t binding = 0;
};

// A user-defined input or output: its location and the shape of its type.
struct SpirvVariable {
  std::string name;
  uint32_t location = 0;
  uint32_t baseType = 0;    // 0 float, 1 signed integer, 2 unsigned integer, 3 bool
  uint32_t components = 1;  // of a vector (of a matrix column)
  uint32_t columns = 1;     // of a matrix, else 1
  std::vector<uint32_t> arrayLengths;
};

struct SpirvInterface {
  uint32_t executionModel = ~0u;  // 0 vertex, 4 fragment
  bool hasUniformBlock = false;
  SpirvResource uniformBlock;
  uint32_t uniformSize = 0;  // the end of the last member, rounded up to 16
  std::vector<SpirvMember> members;
  std::vector<SpirvResource> samplers;
  std::vector<SpirvVariable> inputs;
  std::vector<SpirvVariable> outputs;
};

// Reads the module's entry point "main" and its interface. False with the reason in
// `error` when the module is malformed, has no "main", or uses resources a shader file
// cannot describe (more than one uniform block, storage buffers, push constants, arrays
// of samplers).
bool reflectSpirv(const std::string& code, SpirvInterface& out, std::string& error);

}  // namespace qv
