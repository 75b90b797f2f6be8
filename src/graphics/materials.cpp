/*
 * Builds Material resources from their definitions: a pipeline layout plus one graphics pipeline
 * for each canvas target kind the definition wants. loadMaterial fetches the shaper first, because
 * the painter's resource name is composed from the shaper's outputs, and then has
 * describeMaterialPipeline fill the fixed state that createPipelines passes to Vulkan. A failure
 * on the way discards the partly built record and returns null. Unloading goes through the
 * material's keep-alive, which is given freeMaterial to destroy the pipelines. The register
 * functions connect this to the resource registry.
 */
#include "graphics/materials.h"

#include <map>
#include <string>
#include <utility>

#include "core/log.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/render_pass.h"
#include "graphics/vulkan/swapchain.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"

namespace qv {

std::mutex materialCounterMutex;

namespace {

uint64_t nextMaterialSerial = 0;  // guarded by materialCounterMutex

// Every input gets a binding of its own with its attribute at offset 0, so the stride is just the
// size of one tightly packed element, such as 8 bytes for two floats.
struct VertexInput {
  VkFormat format;
  VkVertexInputRate rate;
  uint32_t stride;
};

// One entry per input-mask bit.
constexpr VertexInput vertexInputs[vertexInputBitCount] = {
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 8},
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 8},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 12},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 12},
    {VK_FORMAT_R32G32B32A32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 16},
    {VK_FORMAT_R32G32B32A32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 16},
    {VK_FORMAT_R32G32B32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 12},
    {VK_FORMAT_R32G32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 8},
    {VK_FORMAT_R32_SFLOAT, VK_VERTEX_INPUT_RATE_VERTEX, 4},
    {VK_FORMAT_R32_SFLOAT, VK_VERTEX_INPUT_RATE_INSTANCE, 4},
};

// A canvas without depth made with three frame images; the 3D kind adds depth.
const RenderPassSubkey kCanvasFrames{3, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};

// The loaded record of a stage resource, taken under its mutex; null when it failed.
template <class Record>
Record* stageRecord(Resource* owner, const char* kind, const std::string& name) {
  // The cast is unchecked: `kind` must be the resource kind whose loader produces a Record, as in
  // "Shaper" with Shaper. The dependency of `owner` on the stage is recorded before the result is
  // looked at, so it exists for a failed stage too.
  Resource* stage = findOrCreateResource(kind, name);
  addHardDependency(owner, stage);
  std::lock_guard lock(stage->mutex);
  return static_cast<Record*>(stage->loadedData);
}

// Also takes a half-built material, since null handles are skipped. The shaper and painter records
// are left alone; they belong to their own resources.
void discardMaterial(Material* material) {
  for (VkPipeline pipeline : material->pipelines)
    if (pipeline) vkDestroyPipeline(vkDevice.device, pipeline, nullptr);
  if (material->layout) vkDestroyPipelineLayout(vkDevice.device, material->layout, nullptr);
  delete material;
}

// On false, whatever was already created stays in `material`, and the caller must pass it to
// discardMaterial.
bool createPipelines(Material& material, const MaterialDefinition& definition) {
  // The array index is the set number in the shaders: set 0 is the painter's and set 1 the
  // shaper's. Code that binds descriptor sets has to use the same order.
  VkDescriptorSetLayout sets[2] = {material.painter->stage.descriptorLayout->setLayout,
                                   material.shaper->stage.descriptorLayout->setLayout};
  auto layoutInfo = vkRecord<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layoutInfo.setLayoutCount = 2;
  layoutInfo.pSetLayouts = sets;
  if (vkCreatePipelineLayout(vkDevice.device, &layoutInfo, nullptr, &material.layout) != VK_SUCCESS) return false;

  // `state` holds pointers into itself and `info` points at it, so it must stay in place until the
  // last pipeline is created.
  MaterialPipelineState state;
  describeMaterialPipeline(definition, material.shaper->inputMask, vkDevice.lineRasterization, state);
  VkPipelineShaderStageCreateInfo stages[2] = {
      vkRecord<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vkRecord<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = material.shaper->stage.module;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = material.painter->stage.module;
  stages[1].pName = "main";

  auto info = vkRecord<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &state.vertexInput;
  info.pInputAssemblyState = &state.inputAssembly;
  info.pViewportState = &state.viewport;
  info.pRasterizationState = &state.rasterization;
  info.pMultisampleState = &state.multisample;
  info.pColorBlendState = &state.blend;
  info.pDynamicState = &state.dynamic;
  info.layout = material.layout;
  info.subpass = 0;
  info.basePipelineIndex = -1;
  // One `info` serves every kind; just the render pass and the depth state change between rounds.
  // Kinds the definition does not want are skipped without touching their pipeline slot.
  for (int kind = 0; kind < canvasTargetKindCount; ++kind) {
    if (!definition.wantsTarget(kind)) continue;
    info.renderPass = materialRenderPass(kind);
    // The 3D canvas pass is the one requested with a depth attachment, so the other kinds get no
    // depth state.
    info.pDepthStencilState = kind == kCanvas3D ? &state.depth : nullptr;
    if (info.renderPass == VK_NULL_HANDLE) return false;
    if (vkCreateGraphicsPipelines(vkDevice.device, pipelineCache, 1, &info, nullptr, &material.pipelines[kind]) !=
        VK_SUCCESS) {
      // Keeps the slot null for discardMaterial, which destroys every entry that is not.
      material.pipelines[kind] = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

}  // namespace

// The built-in's short name for a canonical name, or "".
std::string builtinMaterialShortName(const std::string& canonicalName) {
  // Keyed by the canonical form splitResourceName gives, not by the text in the table, so the
  // lookup works with a resource's canonicalName. Built on the first call.
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> byCanonical;
    for (const BuiltinMaterial& builtin : builtinMaterials()) {
      Json::Value ignored;
      byCanonical[splitResourceName(builtin.definition, ignored)] = builtin.shortName;
    }
    return byCanonical;
  }();
  auto found = names.find(canonicalName);
  return found == names.end() ? std::string() : found->second;
}

// `s` ends up pointing at its own members and vectors, so it must not be copied, moved or have its
// vectors changed before the pipelines are made. Makes no Vulkan calls; `lineRasterization` says
// whether the line rasterization record may be used.
void describeMaterialPipeline(const MaterialDefinition& definition, int32_t inputMask, bool lineRasterization,
                              MaterialPipelineState& s) {
  s.bindings.clear();
  s.attributes.clear();
  for (unsigned bit = 0; bit < vertexInputBitCount; ++bit) {
    if (!(inputMask & (1 << bit))) continue;
    // Bindings and locations count the set bits, not the bit positions. Mask 5 (bits 0 and 2)
    // gives binding 0 with stride 8 and binding 1 with stride 12, so vertex buffers must be bound
    // in the same packed order.
    const uint32_t n = uint32_t(s.bindings.size());
    s.bindings.push_back({n, vertexInputs[bit].stride, vertexInputs[bit].rate});
    s.attributes.push_back({n, n, vertexInputs[bit].format, 0});
  }
  // The data pointers are taken after the loop, since push_back may move the vectors' storage.
  s.vertexInput = vkRecord<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  s.vertexInput.vertexBindingDescriptionCount = uint32_t(s.bindings.size());
  s.vertexInput.pVertexBindingDescriptions = s.bindings.data();
  s.vertexInput.vertexAttributeDescriptionCount = uint32_t(s.attributes.size());
  s.vertexInput.pVertexAttributeDescriptions = s.attributes.data();

  s.inputAssembly =
      vkRecord<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  s.inputAssembly.topology = VkPrimitiveTopology(definition.topology);

  // Only the counts are fixed. Both rectangles are dynamic state and must be set in the command
  // buffer before drawing.
  s.viewport = vkRecord<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  s.viewport.viewportCount = 1;
  s.viewport.scissorCount = 1;
  s.dynamicStates = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  s.dynamic = vkRecord<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  s.dynamic.dynamicStateCount = uint32_t(s.dynamicStates.size());
  s.dynamic.pDynamicStates = s.dynamicStates.data();

  // The Bresenham record may be chained only when the device has line rasterization enabled. The
  // test looks at fillMode, not topology, so a line topology with fillMode "fill" gets the default
  // line rasterization.
  const bool lines = definition.fillMode == VK_POLYGON_MODE_LINE && lineRasterization;
  s.lineState = vkRecord<VkPipelineRasterizationLineStateCreateInfoEXT>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT);
  s.lineState.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
  s.rasterization = vkRecord<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, lines ? &s.lineState : nullptr);
  s.rasterization.polygonMode = VkPolygonMode(definition.fillMode);
  s.rasterization.cullMode = definition.cull ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
  s.rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  s.rasterization.lineWidth = 1.0f;

  s.multisample = vkRecord<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  s.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  s.multisample.minSampleShading = 1.0f;

  // The reset leaves blending off, so without `clear` the painter's output replaces all four
  // channels.
  s.blendAttachment = VkPipelineColorBlendAttachmentState{};
  s.blendAttachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  if (definition.clear) {
    // Premultiplied colour over the target; alpha accumulates towards opaque.
    s.blendAttachment.blendEnable = VK_TRUE;
    // A source colour of 0.25, already multiplied by its alpha of 0.5, over a target of 1.0 gives
    // 0.25 + 1.0 * 0.5 = 0.75.
    s.blendAttachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    s.blendAttachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    s.blendAttachment.colorBlendOp = VK_BLEND_OP_ADD;
    // Source alpha 0.5 over target alpha 0.5 gives 0.5 * (1 - 0.5) + 0.5 = 0.75, and a target that
    // is already opaque stays at 1.
    s.blendAttachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    s.blendAttachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    s.blendAttachment.alphaBlendOp = VK_BLEND_OP_ADD;
  }
  s.blend = vkRecord<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  s.blend.logicOp = VK_LOGIC_OP_COPY;
  s.blend.attachmentCount = 1;
  s.blend.pAttachments = &s.blendAttachment;

  // Filled in for every definition; createPipelines attaches it for the 3D canvas kind alone.
  s.depth = vkRecord<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  s.depth.depthTestEnable = VK_TRUE;
  s.depth.depthWriteEnable = VK_TRUE;
  s.depth.depthCompareOp = VK_COMPARE_OP_LESS;
  s.depth.minDepthBounds = 0.0f;
  s.depth.maxDepthBounds = 1.0f;
}

// The screen pass belongs to the display targets and has to exist before a material that wants the
// screen is loaded, because createPipelines fails on a null pass.
VkRenderPass materialRenderPass(int targetKind) {
  if (targetKind == kScreenTarget) return displayTargets.screenRenderPass;
  const RenderPassKey key{1, uint8_t(targetKind == kCanvas3D ? 1 : 0), 0, VK_FORMAT_R32G32B32A32_SFLOAT, 1};
  return getRenderPass(key, kCanvasFrames);
}

std::string materialFileName(const std::string&, Resource*) { return {}; }

// Works from the resource's canonical name and settings and ignores its first argument. The record
// is returned only when complete.
void* loadMaterial(const std::string&, Resource* resource) {
  const std::string& name = resource->canonicalName;
  if (!isMaterialDefinitionName(name)) return nullptr;
  Material* material = allocateRecord<Material>();
  if (material == nullptr) return nullptr;

  MaterialDefinition definition;
  // The comma expression frees the record and then yields the null that is returned; the checks
  // below use the same form.
  if (!readMaterialDefinition(resource->settings, definition)) return discardMaterial(material), nullptr;
  material->shaper = stageRecord<Shaper>(resource, "Shaper", definition.shaper);
  if (material->shaper == nullptr) return discardMaterial(material), nullptr;
  // The same base painter gives a different resource for each set of shaper outputs, so this has
  // to wait until the shaper is loaded.
  const std::string painterName = painterResourceName(definition.painter, material->shaper->outputs);
  if (painterName.empty()) return discardMaterial(material), nullptr;
  material->painter = stageRecord<Painter>(resource, "Painter", painterName);
  if (material->painter == nullptr) return discardMaterial(material), nullptr;
  material->topology = definition.topology;
  // Indexing is valid even for an empty name: operator[] at size() gives the null character, and
  // the flag is false.
  material->engineShaper = definition.shaper[0] == '*';
  // Built-ins go by their short name; other materials are named by their settings written out as
  // JSON.
  material->name = builtinMaterialShortName(resource->canonicalName);
  if (material->name.empty()) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";  // one line, as a game description writes it
    material->name = Json::writeString(writer, resource->settings);
  }

  if (!createPipelines(*material, definition)) {
    logError("Material fail");
    return discardMaterial(material), nullptr;
  }
  {
    // Taken last, so a failed load uses up no serial, and under the lock, so loads running at once
    // get different ones. Canvases find their instances by this number; unlike an address, it is
    // not handed out again after the material is freed.
    std::lock_guard lock(materialCounterMutex);
    material->serial = nextMaterialSerial++;
  }
  return material;
}

// Does not destroy anything itself: the pipelines go when the keep-alive calls freeMaterial. Null,
// the result of a failed load, is accepted.
void unloadMaterial(void* material) {
  if (material) releaseKeepAlive(static_cast<Material*>(material)->keepAlive, freeMaterial);
}

// Has the void* signature the keep-alive callback needs. The pointer must not be null.
void freeMaterial(void* material) { discardMaterial(static_cast<Material*>(material)); }

void registerMaterialKind() { registerResourceKind("Material", materialFileName, loadMaterial, unloadMaterial); }

// Each resource is looked up by its definition, so the short name becomes a second name for that
// resource and not a material of its own. The names are gathered in table order and registered in
// a single call.
void registerBuiltinMaterials() {
  std::vector<std::pair<Resource*, std::string>> names;
  for (const BuiltinMaterial& builtin : builtinMaterials())
    names.emplace_back(findOrCreateResource("Material", builtin.definition), builtin.shortName);
  registerResourceNames(names);
}

}  // namespace qv
