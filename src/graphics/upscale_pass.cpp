/*
 * Draws the finished game canvas into the view rectangle of the window with the upscale material.
 * It first fetches the loaded material and its instance for the window, then fills the two size
 * uniforms and binds the game image, and only then changes the window's matrix and scissor stacks.
 * Any early return therefore leaves both stacks as they were.
 */
#include "graphics/upscale_pass.h"

#include <mutex>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/game_size.h"
#include "graphics/image_drawing.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/builtin_meshes.h"
#include "resources/resource_registry.h"

namespace qv {

void drawUpscalePass() {
  Resource* record = upscaleMaterialRecord();
  if (!record || !gameCanvas) return;
  // Held until the function returns, so the state test and every later use of the material happen
  // under the same lock.
  std::lock_guard lock(record->mutex);
  auto* material = static_cast<Material*>(record->state == ResourceState::Loaded ? record->loadedData : nullptr);
  if (!material) return;
  Canvas& window = windowCanvas;
  MaterialInstance* instance = findMaterialInstance(window, *material);
  if (!instance) return;
  const Painter& painter = *material->painter;
  const UniformMember textureSize = painter.stage.member("textureSize");
  const UniformMember viewportSize = painter.stage.member("viewportSize");
  // Each member must be 8 bytes, the size of the two floats copied into it; otherwise neither is
  // set and the draw goes on.
  if (textureSize.size == 8 && viewportSize.size == 8) {
    const float game[2] = {float(gameSize.gameWidth), float(gameSize.gameHeight)};
    const float pixels[2] = {float(gameSize.pixelWidth), float(gameSize.pixelHeight)};
    setStageMember(instance->painter, textureSize, game);
    setStageMember(instance->painter, viewportSize, pixels);
  }
  if (painter.hasTextureSlot &&
      !bindMaterialTexture(instance->painter, painter.textureSlot, canvasFinishedImage(*gameCanvas).view,
                           gameCanvas->canvasLifetime, window.samplerStack.back()))
    return;

  const MouseView& view = viewTransform;
  const double pixelHeight = gameSize.pixelHeight;
  pushMatrixLevel(window);
  // The game image keeps its bottom row first: texture row 0 goes to the bottom edge of its
  // rectangle, whose top edge lies yOffset rows below the window's top.
  translateTopMatrix(window, double(view.xOffset), pixelHeight - double(view.yOffset) - double(view.height));
  // Stretches the mesh's unit square over the view rectangle. The triangle's corners (0,0), (0,2)
  // and (2,0) reach twice as far, so the scissor below cuts off what spills past the rectangle.
  scaleTopMatrix(window, double(view.width), double(view.height));
  setTopMaterial(window, material);
  // Scissors count texel rows from the top, where the game image's top row is yOffset.
  pushScissorRect(window, {std::int32_t(view.xOffset), std::int32_t(view.yOffset), view.width, view.height});
  VkBuffer buffers[2];
  VkDeviceSize offsets[2];
  std::uint32_t count = 0;
  if (texturedInputs(*material->shaper, bigTriangleMesh.buffer, bigTriangleMesh.offset, bigTriangleMesh.buffer,
                     bigTriangleMesh.offset, buffers, offsets, count)) {
    if (count && window.commands()) vkCmdBindVertexBuffers(window.commands(), 0, count, buffers, offsets);
    // The bind above went straight to Vulkan, so the remembered handle no longer tells what is
    // bound and is cleared.
    window.lastBound.vertexBuffer = VK_NULL_HANDLE;
    canvasDraw(window, 3, 1);
  }
  // Both pops stand outside the condition, so the pushes are undone even when nothing was drawn.
  popScissorRect(window);
  popMatrixLevel(window);
}

}  // namespace qv
