#pragma once
// The rules that tie a shader file's declared interface to its SPIR-V module. qvpack
// writes the declaration from the module by them; the engine checks a loaded file by the
// same rules before any pipeline is made from it, since a file from a foreign or
// hand-made archive can declare a uniform block, image slots or vertex inputs its code
// does not have, and drivers trust the layout they are handed.
//
// The rules: a shaper's uniform block is set 1 binding 0 and its images follow it in set
// 1, one binding after another; a painter's are set 0. A shaper's vertex input at
// location n is the n-th bit of its input mask, in ascending order, a float vector of
// that bit's size.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics/shader_file.h"
#include "graphics/spirv_interface.h"

namespace qv {

// The components of each vertex-input bit's format.
inline constexpr uint32_t vertexInputComponents[vertexInputBitCount] = {2, 2, 3, 3, 4, 4, 3, 2, 1, 1};

// The uniform block and image slots the module has, as a shader file declares them; ""
// or why the module's resources cannot be declared so.
std::string stageLayoutOf(const SpirvInterface& module, bool shaper, StageLayout& out);

// "" when the module's vertex inputs are the mask's bits by the rules above; else why
// not. `source` names the module and `list` the mask's origin in the reason.
std::string checkVertexInputs(const SpirvInterface& module, uint16_t inputMask, const std::string& source,
                              const std::string& list);

// The module's outputs as a shaper file lists them; "" or why one cannot be listed.
std::string stageOutputsOf(const SpirvInterface& module, std::map<std::string, ShaderOutput>& out);

// "" when a loaded body declares exactly the interface of its module (`words`, already
// validated), else what differs.
std::string checkShaderBodyInterface(const ShaderBody& body, bool shaper, const std::vector<uint32_t>& words);

}  // namespace qv
