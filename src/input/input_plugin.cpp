/*
 * Hands the engine's loops the input functions they call, and at exit or between tests empties the
 * tables and queues those functions work on.
 */
#include "input/input_plugin.h"

#include "core/input_plug.h"
#include "input/devices.h"
#include "input/event_translation.h"
#include "input/input_source.h"
#include "input/input_step.h"
#include "input/mappings.h"
#include "input/new_input_sense.h"
#include "input/players.h"
#include "input/transforms.h"

namespace qv {

void plugInputSubsystem() {
  InputPlug plug;
  plug.openBuiltInSources = createBuiltinInputSources;
  plug.translateEvent = handleInputEvent;
  plug.openDevice = [](int deviceIndex) { openInputDevice(0, deviceIndex); };
  plug.rumble = [](const RumbleRequest& request) {
    // The 16-bit strength becomes a fraction: 65535 gives exactly 1.0, 0 gives 0.0.
    rumbleInputDevice(request.sourceId, request.strength / 65535.0, request.milliseconds);
  };
  plug.closeDevices = closeInputDevices;
  plug.applyStepInput = updateInput;
  plugInput(plug);
}

void resetInput() {
  resetInputTransforms();
  resetInputStep();
  destroyInputSources();
  resetMappings();
  resetPlayers();
  clearSenseBaselines();
  forgetInputDevices();
  // The main thread fills this queue, so it is emptied under the mutex that drainInputChanges
  // takes too.
  std::lock_guard lock(inputChangeMutex);
  pendingInputChanges.clear();
}

}  // namespace qv
