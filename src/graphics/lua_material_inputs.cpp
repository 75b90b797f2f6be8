#include "graphics/lua_material_inputs.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/texture_image.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {

namespace {

// Grown as members need; game thread only.
std::vector<float> scratchFloats;

enum class StageKind { Shaper, Painter };
enum class InputKind { Values, Images, Canvases };

void applyInputs(lua_State* L, StageInstance& instance, InputKind kind) {
  if (kind == InputKind::Values)
    setStageValues(L, instance);
  else if (kind == InputKind::Images)
    setStageImages(L, instance);
  else
    setStageCanvases(L, instance);
}

StageInstance& stageOf(MaterialInstance& instance, StageKind stage) {
  return stage == StageKind::Shaper ? instance.shaper : instance.painter;
}

// The forms with a material and an optional canvas.
template <StageKind stage, InputKind kind>
int materialInputs(lua_State* L) {
  Canvas* canvas = lua_isuserdata(L, 2) ? static_cast<Canvas*>(checkHandle(L, 2, "Canvas")) : defaultCanvas();
  auto* resource = static_cast<Resource*>(checkHandleOrValue(L, 1, "Material"));
  if (!canvas || !resource) return 0;
  const int last = lua_gettop(L);
  if (last == 0 || !isPlainTable(L, last)) return 0;
  lua_settop(L, last);
  // The resource's mutex keeps the material loaded while the inputs are written.
  std::unique_lock lock(resource->mutex);
  auto* material = static_cast<Material*>(resource->state == ResourceState::Loaded ? resource->loadedData : nullptr);
  if (!material) return 0;
  MaterialInstance* instance = findMaterialInstance(*canvas, *material);
  if (!instance) return 0;
  applyInputs(L, stageOf(*instance, stage), kind);
  return 0;
}

// The "Here" forms: the current canvas and the material on top of its stack.
template <StageKind stage, InputKind kind>
int materialInputsHere(lua_State* L) {
  Canvas* canvas = currentCanvas;
  if (!canvas || canvas->materialStack.empty() || !canvas->materialStack.back()) return 0;
  // With no argument the last one is index 0, which Lua reads as the slot above the top:
  // whatever an earlier call left there, a table that may since have been collected.
  const int last = lua_gettop(L);
  if (last == 0 || !isPlainTable(L, last)) return 0;
  lua_settop(L, last);
  MaterialInstance* instance = findMaterialInstance(*canvas, *canvas->materialStack.back());
  if (!instance) return 0;
  applyInputs(L, stageOf(*instance, stage), kind);
  return 0;
}

VkSampler currentSampler() {
  Canvas* canvas = currentCanvas;
  if (!canvas || canvas->samplerStack.empty()) return VK_NULL_HANDLE;
  return canvas->samplerStack.back();
}

}  // namespace

int readMaterialFloats(lua_State* L, float*& cursor, float* end, int depth) {
  if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && lua_isnumber(L, -1))) {
    if (cursor >= end) return kFloatsTooMany;
    *cursor++ = float(lua_tonumber(L, -1));
    return cursor < end ? kFloatsRoomLeft : kFloatsFull;
  }
  // Depth and stack room are checked before going in, so a table that holds itself ends
  // as a refused value instead of overflowing the stack.
  if (!isPlainTable(L, -1) || depth >= kMaterialFloatsDepth || !lua_checkstack(L, 3)) return kFloatsNotANumber;
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    const int result = readMaterialFloats(L, cursor, end, depth + 1);
    lua_pop(L, 1);
    if (result == kFloatsTooMany || result == kFloatsNotANumber) {
      lua_pop(L, 1);  // the key
      return result;
    }
  }
  return cursor < end ? kFloatsRoomLeft : kFloatsFull;
}

void setStageValues(lua_State* L, StageInstance& instance) {
  const StageInterface& stage = *instance.stage;
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      auto member = stage.members.find(lua_tostring(L, -2));
      if (member != stage.members.end() && member->second.size > 0) {
        const UniformMember place = member->second;
        const std::size_t count = (place.size + 3) / 4;
        if (scratchFloats.size() < count) scratchFloats.resize(count);
        float* cursor = scratchFloats.data();
        float* end = cursor + place.size / 4;
        if (readMaterialFloats(L, cursor, end) != kFloatsFull) raiseScriptError(L, member->first.c_str());
        setStageMember(instance, place, scratchFloats.data());
      }
    }
    lua_pop(L, 1);
  }
}

namespace {

// The walk shared by images and canvases: `bind(slot, table)` runs for every string key
// that names one of the stage's image slots, with that entry's value on top of the stack;
// `table` is the inputs table's index, which is also its argument position.
template <typename Bind>
void walkImageSlots(lua_State* L, StageInstance& instance, Bind&& bind) {
  const StageInterface& stage = *instance.stage;
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      auto slot = stage.images.find(lua_tostring(L, -2));
      if (slot != stage.images.end()) bind(slot->second, table);
    }
    lua_pop(L, 1);
  }
}

}  // namespace

void setStageImages(lua_State* L, StageInstance& instance) {
  walkImageSlots(L, instance, [&](std::uint16_t slot, int table) {
    auto* resource = static_cast<Resource*>(checkHandleOrValue(L, -1, "Image", table));
    VkSampler sampler = currentSampler();
    if (!resource || !sampler) return;
    std::lock_guard lock(resource->mutex);
    auto* texture =
        static_cast<TextureImage*>(resource->state == ResourceState::Loaded ? resource->loadedData : nullptr);
    if (texture) bindMaterialTexture(instance, slot, texture->image.view, texture->keepAlive, sampler);
  });
}

void setStageCanvases(lua_State* L, StageInstance& instance) {
  walkImageSlots(L, instance, [&](std::uint16_t slot, int table) {
    auto* canvas = static_cast<Canvas*>(checkHandleOrValue(L, -1, "Canvas", table));
    VkSampler sampler = currentSampler();
    // The canvas's last finished frame: the one whose picture is complete.
    if (canvas && sampler)
      bindMaterialTexture(instance, slot, canvasFinishedImage(*canvas).view, canvas->canvasLifetime, sampler);
  });
}

const LuaGlobal materialInputGlobals[12] = {
    {"setShaperValues", materialInputs<StageKind::Shaper, InputKind::Values>},
    {"setPainterValues", materialInputs<StageKind::Painter, InputKind::Values>},
    {"setShaperValuesHere", materialInputsHere<StageKind::Shaper, InputKind::Values>},
    {"setPainterValuesHere", materialInputsHere<StageKind::Painter, InputKind::Values>},
    {"setShaperImages", materialInputs<StageKind::Shaper, InputKind::Images>},
    {"setPainterImages", materialInputs<StageKind::Painter, InputKind::Images>},
    {"setShaperImagesHere", materialInputsHere<StageKind::Shaper, InputKind::Images>},
    {"setPainterImagesHere", materialInputsHere<StageKind::Painter, InputKind::Images>},
    {"setShaperCanvases", materialInputs<StageKind::Shaper, InputKind::Canvases>},
    {"setPainterCanvases", materialInputs<StageKind::Painter, InputKind::Canvases>},
    {"setShaperCanvasesHere", materialInputsHere<StageKind::Shaper, InputKind::Canvases>},
    {"setPainterCanvasesHere", materialInputsHere<StageKind::Painter, InputKind::Canvases>},
};

}  // namespace qv
