#pragma once
// The Shaper (vertex stage) and Painter (fragment stage) resource kinds: each loads one
// baked shader file (graphics/shader_file.h) into a shader module with entry "main" and
// keeps the stage's interface, so materials can build pipelines from it, scripts can set
// uniforms and images by name, and the draw recorder can place the matrix and the dye.
//
// How to use: registerShaderKinds() once at start-up. A material finds the records
// through findOrCreateResource("Shaper", name) / ("Painter", name) and a hard dependency,
// then reads `loadedData` under the resource's mutex. Frames that draw with a stage take
// a use of its keepAlive (keepAliveThisFrame); unloading only installs the deleter while
// a use is left.

#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "core/log.h"
#include "graphics/shader_file.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

struct DescriptorLayout;
struct Resource;

struct StageInterface {
  std::map<std::string, UniformMember> members;
  std::map<std::string, uint16_t> images;
  uint16_t uniformSize = 0;
  uint16_t imageCount = 0;
  int32_t stageFlags = 0;  // VK_SHADER_STAGE_VERTEX_BIT or _FRAGMENT_BIT
  VkShaderModule module = VK_NULL_HANDLE;
  DescriptorLayout* descriptorLayout = nullptr;  // shared through the layout cache; never freed here

  // The member of that name, or {0, 0}.
  UniformMember member(const std::string& name) const;
};

struct Shaper {
  StageInterface stage;
  KeepAlive keepAlive;
  std::map<std::string, ShaderOutput> outputs;
  int32_t inputMask = 0;
  int32_t inputBindingCount = 0;  // set bits of the mask: one vertex binding each
  UniformMember matrix;           // "Matrix", or {0, 0}
};

struct Painter {
  StageInterface stage;
  KeepAlive keepAlive;
  // "DyeOn" of 64 bytes and "DyeOff" of 16: the draw recorder writes the dye only then.
  uint8_t dyeSupport = 0;
  uint8_t hasTextureSlot = 0;
  UniformMember dyeOn;
  UniformMember dyeOff;
  uint16_t textureSlot = 0;  // the image slot "Texture"
};

// The kinds' four functions each.
std::string shaperFileName(const std::string& keyInput, Resource* resource);
std::string painterFileName(const std::string& keyInput, Resource* resource);
void* loadShaper(const std::string& fileKey, Resource* resource);
void* loadPainter(const std::string& fileKey, Resource* resource);
void unloadShaper(void* shaper);
void unloadPainter(void* painter);
// The deleters, run when the last use of an unloaded record is released.
void freeShaper(void* shaper);
void freePainter(void* painter);

// The records from a decompressed file, on a device that is up (loaders and tests);
// `name` is the resource's, for the warning when the file does not describe its code.
Shaper* makeShaper(const uint8_t* data, uint64_t size, std::string_view name = {});
Painter* makePainter(const uint8_t* data, uint64_t size, std::string_view name = {});

// Enters both kinds into the resource kinds.
void registerShaderKinds();

// A new shader or material record whose keepAlive names it as its owner; null, after
// the error "OOM", when it cannot be allocated.
template <class Record>
Record* allocateRecord() {
  Record* record = new (std::nothrow) Record;
  if (record == nullptr) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    return nullptr;
  }
  record->keepAlive.owner = record;
  return record;
}

}  // namespace qv
