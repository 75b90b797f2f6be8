#include "graphics/spirv_check.h"

#include <spirv-tools/libspirv.h>

namespace qv {
namespace {

// Made once: a context is read-only after creation, so the loader threads share it.
spv_const_context vulkanContext() {
  static const spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_2);
  return context;
}

}  // namespace

bool spirvModuleIsValid(const std::uint32_t* words, std::size_t wordCount) {
  if (words == nullptr || wordCount == 0 || vulkanContext() == nullptr) return false;
  spv_const_binary_t binary{words, wordCount};
  spv_diagnostic diagnostic = nullptr;
  const spv_result_t result = spvValidate(vulkanContext(), &binary, &diagnostic);
  spvDiagnosticDestroy(diagnostic);
  return result == SPV_SUCCESS;
}

}  // namespace qv
