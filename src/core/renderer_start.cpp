#include "core/renderer_start.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/error_box.h"
#include "core/log.h"
#include "core/window_record.h"
#include "graphics/vulkan/device.h"

namespace qv {

bool startRenderer(WindowRecord& record) {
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
