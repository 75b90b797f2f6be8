#include "graphics/shaders.h"

#include <bit>
#include <memory>
#include <new>
#include <vector>

#include "core/log.h"
#include "graphics/spirv_check.h"
#include "graphics/stage_interface.h"
#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/device.h"
#include "resources/archive_format.h"
#include "resources/resource_registry.h"

namespace qv {
namespace {

// Validates the code, checks it against the interface the file declares, fills the
// interface shared by both kinds and creates the module; false on any failure, with the
// reason logged when the code is not what the file declares.
// The code is copied to words first: the file gives it no alignment, and drivers read it
// as 32-bit words.
bool buildStage(StageInterface& stage, ShaderBody& body, bool shaper, std::string_view name) {
  const std::vector<uint32_t> words = copySpirv(body.code, body.codeSize);
  // Drivers trust the module they are given; a malformed one is this file's failed load.
  if (!spirvModuleIsValid(words.data(), words.size())) return false;
  // The same for a layout the code does not have: pipelines are made from the declaration.
  const std::string mismatch = checkShaderBodyInterface(body, shaper, words);
  if (!mismatch.empty()) {
    logWarning(std::string(shaper ? "Shaper" : "Painter") + " \"" + std::string(name) +
               "\" is not loaded: its file does not describe its code (" + mismatch + ")");
    return false;
  }
  StageLayout& layout = body.layout;
  stage.members = std::move(layout.members);
  stage.images = std::move(layout.images);
  stage.uniformSize = layout.uniformSize;
  stage.imageCount = layout.imageCount;
  stage.stageFlags = shaper ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
  stage.descriptorLayout = getDescriptorSetLayout({stage.uniformSize, stage.imageCount, uint32_t(stage.stageFlags)});
  if (stage.descriptorLayout == nullptr) return false;
  auto info = vkRecord<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  return vkCreateShaderModule(vkDevice.device, &info, nullptr, &stage.module) == VK_SUCCESS;
}

void destroyStage(StageInterface& stage) {
  if (stage.module) vkDestroyShaderModule(vkDevice.device, stage.module, nullptr);
  stage.module = VK_NULL_HANDLE;
}

// Decompresses the file and hands the body to `make`; null when it is missing or damaged.
template <class Record>
Record* loadStageFile(const std::string& fileKey, Resource* resource,
                      Record* (*make)(const uint8_t*, uint64_t, std::string_view)) {
  DecodedBlock block;
  if (openShaderFile(fileKey, block) != kShaderFileOpen) return nullptr;
  return make(block.data.get(), block.size, resource ? std::string_view(resource->canonicalName) : std::string_view());
}

}  // namespace

UniformMember StageInterface::member(const std::string& name) const {
  auto found = members.find(name);
  return found == members.end() ? UniformMember{} : found->second;
}

std::string shaperFileName(const std::string& keyInput, Resource*) { return std::string(shaperKeyPrefix) + keyInput; }

std::string painterFileName(const std::string& keyInput, Resource* resource) {
  std::string key = std::string(painterKeyPrefix) + keyInput;
  if (resource == nullptr) return key;
  const std::string& canonical = resource->canonicalName;
  key += !canonical.empty() && canonical[0] == '*' ? canonical.substr(1) : canonical;
  return key;
}

Shaper* makeShaper(const uint8_t* data, uint64_t size, std::string_view name) {
  Shaper* shaper = allocateRecord<Shaper>();
  if (shaper == nullptr) return nullptr;
  ShaderBody body;
  if (!readShaderBody(data, size, true, body) || !buildStage(shaper->stage, body, true, name)) {
    freeShaper(shaper);
    return nullptr;
  }
  shaper->outputs = std::move(body.outputs);
  shaper->inputMask = body.inputMask;
  shaper->inputBindingCount = std::popcount(unsigned(body.inputMask));
  shaper->matrix = shaper->stage.member("Matrix");
  return shaper;
}

Painter* makePainter(const uint8_t* data, uint64_t size, std::string_view name) {
  Painter* painter = allocateRecord<Painter>();
  if (painter == nullptr) return nullptr;
  ShaderBody body;
  if (!readShaderBody(data, size, false, body) || !buildStage(painter->stage, body, false, name)) {
    freePainter(painter);
    return nullptr;
  }
  const StageInterface& stage = painter->stage;
  auto dyeOn = stage.members.find("DyeOn");
  if (dyeOn != stage.members.end()) {
    painter->dyeOn = dyeOn->second;
    auto dyeOff = stage.members.find("DyeOff");
    if (dyeOff != stage.members.end()) {
      painter->dyeOff = dyeOff->second;
      painter->dyeSupport = painter->dyeOn.size == 64 && painter->dyeOff.size == 16;
    }
  }
  auto texture = stage.images.find("Texture");
  if (texture != stage.images.end()) {
    painter->hasTextureSlot = 1;
    painter->textureSlot = texture->second;
  }
  return painter;
}

void* loadShaper(const std::string& fileKey, Resource* resource) {
  return loadStageFile<Shaper>(fileKey, resource, makeShaper);
}
void* loadPainter(const std::string& fileKey, Resource* resource) {
  return loadStageFile<Painter>(fileKey, resource, makePainter);
}

void unloadShaper(void* shaper) {
  if (shaper) releaseKeepAlive(static_cast<Shaper*>(shaper)->keepAlive, freeShaper);
}

void unloadPainter(void* painter) {
  if (painter) releaseKeepAlive(static_cast<Painter*>(painter)->keepAlive, freePainter);
}

void freeShaper(void* record) {
  auto* shaper = static_cast<Shaper*>(record);
  destroyStage(shaper->stage);
  delete shaper;
}

void freePainter(void* record) {
  auto* painter = static_cast<Painter*>(record);
  destroyStage(painter->stage);
  delete painter;
}

void registerShaderKinds() {
  registerResourceKind("Shaper", shaperFileName, loadShaper, unloadShaper);
  registerResourceKind("Painter", painterFileName, loadPainter, unloadPainter);
}

}  // namespace qv
