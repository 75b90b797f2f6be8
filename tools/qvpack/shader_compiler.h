#pragma once
// GLSL to SPIR-V through glslc, every module checked by spirv-val. Both programs are
// found on PATH and started without a shell, so no file name becomes a command.

#include <filesystem>
#include <string>

namespace qvpack {

// The SPIR-V of one stage ("vert" or "frag"), validated for Vulkan 1.2. A source that
// ends in ".spv" is read as SPIR-V and only validated. Refuses (pack_error.h) with the
// description file, the field and the reason when anything fails.
std::string compileShader(const std::filesystem::path& source, const std::string& stage,
                          const std::string& descriptionFile, const std::string& field);

}  // namespace qvpack
