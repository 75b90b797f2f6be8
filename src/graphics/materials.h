#pragma once
// The Material resource kind: a resource whose name is its JSON definition
// (graphics/material_definition.h). Loading one resolves its shaper and painter as hard
// dependencies and builds one graphics pipeline per canvas target kind it asks for.
//
// How to use: registerMaterialKind() at start-up and registerBuiltinMaterials() once the
// start-up worker has finished (it names the 105 built-ins; nothing loads until used).
// A draw takes the record from the resource's `loadedData`, binds
// `pipelines[targetKind]` (null: the material cannot draw on that target, record
// nothing) with `layout` (set 0 the painter's descriptor layout, set 1 the shaper's), and
// takes a use of `keepAlive`, of `shaper->keepAlive` and of `painter->keepAlive` for the
// frame. `serial` keys per-canvas instances: it is never reused within a run.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/material_definition.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/vulkan.h"

namespace qv {

struct Painter;
struct Resource;
struct Shaper;

struct Material {
  Shaper* shaper = nullptr;    // not owned: the hard dependency keeps it loaded
  Painter* painter = nullptr;  // likewise
  std::array<VkPipeline, canvasTargetKindCount> pipelines{};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  uint64_t serial = 0;
  KeepAlive keepAlive;
  int32_t topology = 5;  // VkPrimitiveTopology; line strips are closed by the drawing calls
  // The material as the warnings of its draws name it: the short name of a built-in
  // ("*ClearTexture2D"), else its definition's text.
  std::string name;
  bool engineShaper = false;  // its shaper is one of the engine's, which place no instances
};

// The built-in material's short name ("*Solid2D") for its canonical name, or "".
std::string builtinMaterialShortName(const std::string& canonicalName);

// Guards the serial counter only.
extern std::mutex materialCounterMutex;

// The fixed-function state of a material's pipelines, without a device, so the choices
// can be checked on their own. Pointers inside point into the record itself: keep it in
// place while a pipeline is created from it.
struct MaterialPipelineState {
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  VkPipelineVertexInputStateCreateInfo vertexInput{};
  VkPipelineInputAssemblyStateCreateInfo inputAssembly{};
  VkPipelineViewportStateCreateInfo viewport{};
  std::array<VkDynamicState, 2> dynamicStates{};
  VkPipelineDynamicStateCreateInfo dynamic{};
  VkPipelineRasterizationLineStateCreateInfoEXT lineState{};
  VkPipelineRasterizationStateCreateInfo rasterization{};
  VkPipelineMultisampleStateCreateInfo multisample{};
  VkPipelineColorBlendAttachmentState blendAttachment{};
  VkPipelineColorBlendStateCreateInfo blend{};
  VkPipelineDepthStencilStateCreateInfo depth{};
  MaterialPipelineState() = default;
  MaterialPipelineState(const MaterialPipelineState&) = delete;
  MaterialPipelineState& operator=(const MaterialPipelineState&) = delete;
};
// `lineRasterization`: the device was set up with the line-rasterisation extension.
void describeMaterialPipeline(const MaterialDefinition& definition, int32_t inputMask, bool lineRasterization,
                              MaterialPipelineState& out);

// The render pass a target kind's pipeline is made for (canvases from the render-pass
// cache, the screen's own); null when there is none.
VkRenderPass materialRenderPass(int targetKind);

// The kind's functions.
std::string materialFileName(const std::string& keyInput, Resource* resource);
void* loadMaterial(const std::string& fileKey, Resource* resource);
void unloadMaterial(void* material);
void freeMaterial(void* material);

void registerMaterialKind();

// Names the built-in materials by their short names in one registration; loads nothing.
void registerBuiltinMaterials();

}  // namespace qv
