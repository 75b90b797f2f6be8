#include "platform/display_loss.h"

#include <X11/Xlib.h>

#include <string>

#include "core/log.h"
#include "platform/stop_signals.h"

namespace qv {
namespace {

int endOnLostDisplay(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  // The display's name holds a colon, so the message carries its own tag.
  logError(std::string("ERROR: Lost the X display ") + (name && *name ? name : "(unnamed)") + "; the run ends.");
  // Save jobs still writing are cut short here; their temporary files never replace a
  // complete save.
  endProcessNow(1);
}

}  // namespace

void watchDisplayLoss() { XSetIOErrorHandler(endOnLostDisplay); }

}  // namespace qv
