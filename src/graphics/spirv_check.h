#pragma once
// The check every shader module passes before it reaches the driver. Shaper and painter
// files come from archives a player can put anywhere; a module cut short or otherwise
// malformed makes drivers crash inside vkCreateGraphicsPipelines instead of refusing it,
// so the engine validates each one itself (SPIRV-Tools, for the Vulkan 1.2 environment
// that qvpack compiles and checks for).

#include <cstddef>
#include <cstdint>

namespace qv {

// True when the words are a valid SPIR-V module for Vulkan 1.2. Safe from any thread.
bool spirvModuleIsValid(const std::uint32_t* words, std::size_t wordCount);

}  // namespace qv
