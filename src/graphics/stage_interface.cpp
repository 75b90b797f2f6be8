/*
 * Derives the layout and outputs of a reflected SPIR-V module and holds a loaded shader body
 * against them. checkShaderBodyInterface drives the steps: reflect the module, check its stage,
 * derive its layout, compare that with the declared one, and for a shaper also check the vertex
 * inputs and outputs. Each step reports through a string that is empty on success, and the first
 * non-empty one ends the check.
 */
#include "graphics/stage_interface.h"

namespace qv {
namespace {

std::string memberText(const UniformMember& member) {
  return "offset " + std::to_string(member.offset) + ", size " + std::to_string(member.size);
}

// What the declared layout says that the module's does not, first difference only.
std::string compareLayouts(const StageLayout& declared, const StageLayout& module) {
  if (declared.uniformSize != module.uniformSize)
    return "the file declares a uniform block of " + std::to_string(declared.uniformSize) + " bytes, its code " +
           std::to_string(module.uniformSize);
  // Members are walked in both directions: this loop finds declared members the module lacks or
  // places elsewhere, the next finds module members the file leaves out.
  for (const auto& [name, member] : declared.members) {
    auto found = module.members.find(name);
    if (found == module.members.end()) return "the file declares the uniform member '" + name + "', its code has none";
    if (!(found->second == member))
      return "the file declares the uniform member '" + name + "' at " + memberText(member) + ", its code at " +
             memberText(found->second);
  }
  for (const auto& [name, member] : module.members)
    if (!declared.members.count(name)) return "the code's uniform member '" + name + "' is not declared by the file";
  if (declared.imageCount != module.imageCount)
    return "the file declares " + std::to_string(declared.imageCount) + " images, its code " +
           std::to_string(module.imageCount);
  for (const auto& [name, slot] : declared.images) {
    auto found = module.images.find(name);
    if (found == module.images.end()) return "the file declares the image '" + name + "', its code has none";
    if (found->second != slot)
      return "the file declares the image '" + name + "' in slot " + std::to_string(slot) + ", its code in slot " +
             std::to_string(found->second);
  }
  return "";
}

}  // namespace

// Clears `out` first and fills it as it goes, so after a non-empty return it may hold part of a
// layout and must not be used.
std::string stageLayoutOf(const SpirvInterface& module, bool shaper, StageLayout& out) {
  out = StageLayout{};
  const uint32_t set = shaper ? 1 : 0;
  const std::string setText = std::to_string(set);
  uint32_t firstImage = 0;
  if (module.hasUniformBlock) {
    if (module.uniformBlock.set != set || module.uniformBlock.binding != 0)
      return "the uniform block must be set " + setText + " binding 0";
    // Tested before the cast to 16 bits, which would wrap. The size is a multiple of 16, so 65520
    // is the largest accepted and 65536 is refused.
    if (module.uniformSize > 65535) return "the uniform block is larger than 65535 bytes";
    out.uniformSize = uint16_t(module.uniformSize);
    for (const SpirvMember& member : module.members) {
      if (member.name.empty()) return "a uniform member without a name";
      out.members[member.name] = {uint16_t(member.offset), uint16_t(member.size)};
    }
    // The block occupies binding 0, so image slot 0 is binding 1; without a block, slot 0 is
    // binding 0.
    firstImage = 1;
  }
  if (module.samplers.size() > 65535) return "too many images";
  out.imageCount = uint16_t(module.samplers.size());
  std::vector<bool> slots(module.samplers.size());
  for (const SpirvResource& sampler : module.samplers) {
    // The unsigned subtraction wraps when the binding is below firstImage; the next condition
    // tests for that, and for the range, before slots is indexed.
    const uint32_t slot = sampler.binding - firstImage;
    // With n samplers, each slot below n and none taken twice, the slots are exactly 0 to n-1.
    // After a uniform block, bindings 1, 3, 2 give slots 0, 2, 1, while a binding 4 among three
    // images gives slot 3 and is refused.
    if (sampler.set != set || sampler.binding < firstImage || slot >= slots.size() || slots[slot])
      return "the image '" + sampler.name + "' must be in set " + setText +
             " with the images bound one after another from binding " + std::to_string(firstImage);
    if (sampler.name.empty()) return "an image without a name";
    slots[slot] = true;
    out.images[sampler.name] = uint16_t(slot);
  }
  return "";
}

std::string checkVertexInputs(const SpirvInterface& module, uint16_t inputMask, const std::string& source,
                              const std::string& list) {
  // Holds the set bits in ascending order, so a location indexes it directly. A mask with bits 0,
  // 2 and 3 set gives {0, 2, 3}: location 1 is bit 2 and must be a vector of 3 floats.
  std::vector<uint32_t> bits;
  for (uint32_t bit = 0; bit < vertexInputBitCount; ++bit)
    if (inputMask & (1u << bit)) bits.push_back(bit);
  if (module.inputs.size() != bits.size())
    return source + " reads " + std::to_string(module.inputs.size()) + " vertex inputs, " + list + " names " +
           std::to_string(bits.size());
  for (const SpirvVariable& v : module.inputs) {
    if (v.location >= bits.size())
      return "the input '" + v.name + "' has location " + std::to_string(v.location) + " beyond the listed inputs";
    const uint32_t bit = bits[v.location];
    if (v.baseType != 0 || v.columns != 1 || !v.arrayLengths.empty() || v.components != vertexInputComponents[bit])
      return "the input '" + v.name + "' at location " + std::to_string(v.location) + " must be a float vector of " +
             std::to_string(vertexInputComponents[bit]) + " for bit " + std::to_string(bit);
  }
  return "";
}

std::string stageOutputsOf(const SpirvInterface& module, std::map<std::string, ShaderOutput>& out) {
  out.clear();
  for (const SpirvVariable& v : module.outputs) {
    if (v.name.empty() || v.name.find('"') != std::string::npos) return "an output needs a name without double quotes";
    // Refuses a location above 32767 or more than 255 array dimensions, so the casts to int32_t
    // below keep the location's value.
    if (v.location > 32767 || v.arrayLengths.size() > 255) return "the output '" + v.name + "' cannot be described";
    out[v.name] = ShaderOutput{int32_t(v.location), int32_t(v.baseType), int32_t(v.components), int32_t(v.columns),
                               v.arrayLengths};
  }
  return "";
}

std::string checkShaderBodyInterface(const ShaderBody& body, bool shaper, const std::vector<uint32_t>& words) {
  SpirvInterface module;
  std::string error;
  if (!reflectSpirv(std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4), module, error))
    return error;
  if (module.executionModel != (shaper ? 0u : 4u))
    return std::string("its code is not a ") + (shaper ? "vertex" : "fragment") + " stage";
  StageLayout layout;
  error = stageLayoutOf(module, shaper, layout);
  if (!error.empty()) return "its code: " + error;
  error = compareLayouts(body.layout, layout);
  // A painter is done here, with or without an error; the input mask and outputs are checked for
  // shapers only.
  if (!error.empty() || !shaper) return error;
  error = checkVertexInputs(module, body.inputMask, "its code", "the file");
  if (!error.empty()) return error;
  std::map<std::string, ShaderOutput> outputs;
  error = stageOutputsOf(module, outputs);
  if (!error.empty()) return "its code: " + error;
  // Compares the whole maps, so a missing, extra or differently shaped output fails alike, and the
  // reason names none of them.
  if (outputs != body.outputs) return "the file's outputs are not its code's";
  return "";
}

}  // namespace qv
