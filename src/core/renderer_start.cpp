#include "core/renderer_start.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_box.h"
#include "core/log.h"
#include "core/window_record.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/memory.h"

namespace qv {

bool startRenderer(WindowRecord& record) {
  // For automated runs: the device's memory is taken for a discrete GPU's, so every upload
  // goes through a staging copy and a synchronous submission, paths that a device whose
  // memory is all host-visible (the software one) never takes in a game.
  if (const char* staged = std::getenv("QV_STAGED_UPLOADS"); staged && std::strcmp(staged, "1") == 0)
    allocatorHidesHostMemory = true;
  const std::string graphicsError =
      initGraphicsDevice(record.settings.device, record.settings.gameFolder, record.window,
                         std::uint32_t(std::max(record.width, 0)), std::uint32_t(std::max(record.height.load(), 0)));
  if (graphicsError.empty()) return true;
  const std::string message = "Quorvantis Engine cannot display properly on this system.\n" + graphicsError + ".";
  logError(message);
  showErrorBox(message, "QVE Graphics Error");
  return false;
}

}  // namespace qv
