/*
 * Defines the atomics shared through the window record header and shows error boxes over the
 * window.
 */
#include "core/error_box.h"

#include "core/window_record.h"
#include "platform/message_box.h"

namespace qv {

std::atomic<WindowRecord*> windowRecord{nullptr};
std::atomic<std::uint64_t> resizedSize{0};

void showErrorBox(std::string_view message, std::string_view title) {
  // Loaded once, so the null test and the use see the same pointer.
  WindowRecord* record = windowRecord.load();
  showMessageBox(title, message, record ? record->window : nullptr, true);
}

}  // namespace qv
