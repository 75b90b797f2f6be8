/*
 * Turns SDL events into port changes, each with a source, port, value and the event's time.
 * handleInputEvent gathers window size, mouse view and grab state into a PointerContext;
 * translateInputEvent works from that and the device tables and appends to the caller's list.
 * Device arrivals, removals and battery reports go to the device functions and append nothing.
 * Finger events keep slots and counts in TouchDevice between calls, so they need to be passed on
 * in SDL's order.
 */
#include "input/event_translation.h"

#include <SDL_video.h>

#include "core/event_loop.h"
#include "core/window.h"
#include "core/window_record.h"
#include "input/devices.h"

namespace qv {

// Up and right are positive. A centred hat, or a value outside the eight directions, gives 0 for
// both.
void hatValues(uint8_t hat, double& x, double& y) {
  x = y = 0.0;
  switch (hat) {
    case SDL_HAT_UP: y = 1; break;
    case SDL_HAT_RIGHT: x = 1; break;
    case SDL_HAT_RIGHTUP: x = 1, y = 1; break;
    case SDL_HAT_DOWN: y = -1; break;
    case SDL_HAT_RIGHTDOWN: x = 1, y = -1; break;
    case SDL_HAT_LEFT: x = -1; break;
    case SDL_HAT_LEFTUP: x = -1, y = 1; break;
    case SDL_HAT_LEFTDOWN: x = -1, y = -1; break;
    default: break;
  }
}

namespace {

// Holds a reference to the caller's list, so it must not outlive it. The plain call reports a
// port's new state; impulse sets the change's last field to true, for amounts that are summed over
// a step.
struct Emitter {
  std::vector<InputChange>& changes;
  uint32_t time;
  void operator()(int32_t source, int32_t port, double value) const { changes.push_back({source, port, value, time}); }
  void impulse(int32_t source, int32_t port, double value) const {
    changes.push_back({source, port, value, time, true});
  }
};

// Mouse buttons 1..5 reach ports 0..4; anything else becomes port 255, which the game
// thread drops as a port the mouse does not have.
int32_t mouseButtonPort(uint8_t button) {
  // Button 0 wraps to 255 in eight bits and so fails the test below. Button 6 would give 5, the X
  // position's port, which is why it is refused.
  const auto port = static_cast<uint8_t>(button - 1);
  return port < 5 ? port : 255;
}

const InputDevice* deviceOf(SDL_JoystickID which) {
  auto found = inputDevices.find(which);
  return found == inputDevices.end() ? nullptr : &found->second;
}

// A device opened as a controller drives its source through controller events only.
const InputDevice* plainJoystick(SDL_JoystickID which) {
  // SDL also sends joystick events for a device opened as a controller; without this test its
  // inputs would be reported twice, with joystick numbering.
  const InputDevice* device = deviceOf(which);
  return device && device->controller == nullptr ? device : nullptr;
}

void translatePointer(const SDL_MouseMotionEvent& motion, const PointerContext& pointer, const Emitter& emit) {
  // A move is counted like a wheel notch: no event says the mouse stopped, so the motion
  // ports carry the step's sum of moves and read 0 again from the next step.
  if (pointer.relativeMouse) {
    emit.impulse(mouseSourceId, 7, motion.xrel);
    // SDL's y grows downwards while the ports' y grows upwards, hence the sign. X and Y get no
    // change in relative mode.
    emit.impulse(mouseSourceId, 8, -static_cast<double>(motion.yrel));
    return;
  }
  const MouseView& view = pointer.view;
  emit(mouseSourceId, 5, (motion.x - static_cast<double>(view.xOffset)) * view.xScale);
  // The - 1 maps the bottom pixel row to 0: with height 600, no offset and scale 1, y = 599 gives
  // 0 and y = 0 gives 599.
  emit(mouseSourceId, 6,
       (static_cast<double>(pointer.windowHeight) - motion.y - 1 - static_cast<double>(view.yOffset)) * view.yScale);
}

void translateFinger(const SDL_TouchFingerEvent& finger, uint32_t type, const PointerContext& pointer,
                     const Emitter& emit) {
  TouchDevice& device = addTouchSource(finger.touchId, finger.timestamp);
  const int32_t source = device.sourceId;
  uint8_t slot;
  auto known = device.fingers.find(finger.fingerId);
  if (known != device.fingers.end()) {
    slot = known->second;
  } else {
    // Takes the lowest free slot, so port groups are reused: with slots 0 and 2 held, a new finger
    // gets 1. The newest finger also takes over the Latest group.
    slot = 0;
    while (device.slots.count(slot) && slot < 255) ++slot;
    device.fingers[finger.fingerId] = slot;
    device.slots[slot] = finger.fingerId;
    device.latestSlot = slot;
  }
  // Only slots 0 to 9 have ports of their own; a finger beyond them can still drive the Latest
  // group. Slot 1 gives group 12, the port of "Finger 2 Press".
  const bool grouped = slot <= 9;
  const int32_t group = 6 * slot + 6;

  if (type == SDL_FINGERUP) {
    if (grouped) emit(source, group, 0.0);
    device.fingers.erase(finger.fingerId);
    device.slots.erase(slot);
    // A lift never seen going down (its press came before the engine watched) must not
    // wrap the count, or the next finger would release a press nobody made.
    if (device.fingersDown > 0) --device.fingersDown;
    // While other fingers remain, Latest passes to one of them and its Press stays at 1; it is
    // released only when the last finger has gone.
    if (slot == device.latestSlot) {
      if (device.fingers.empty()) {
        emit(source, 0, 0.0);
      } else {
        device.latestSlot = device.fingers.rbegin()->second;  // the greatest finger id left
      }
    }
    return;
  }

  const MouseView& view = pointer.view;
  const auto w = static_cast<float>(pointer.windowWidth);
  const auto h = static_cast<float>(pointer.windowHeightPixels);
  // SDL gives finger positions and moves as fractions of the window, so they are scaled to its
  // size first: x = 0.25 in a window 800 wide is 200 before offset and scale.
  const double values[5] = {
      (static_cast<double>(finger.x * w) - view.xOffset) * view.xScale,
      (static_cast<double>(pointer.windowHeight) - static_cast<double>(finger.y * h) - 1 - view.yOffset) * view.yScale,
      static_cast<double>(finger.dx * w) * view.xScale,
      -static_cast<double>(h * finger.dy) * view.yScale,
      finger.pressure,
  };
  // X Motion and Y Motion (2 and 3) are moves, which a finger at rest stops reporting:
  // counted for their step, as the mouse's are.
  const auto emitGroup = [&](int32_t first) {
    for (int i = 0; i < 5; ++i) {
      if (i == 2 || i == 3)
        emit.impulse(source, first + i, values[i]);
      else
        emit(source, first + i, values[i]);
    }
  };
  // Starts one past the group's Press port. The position therefore comes before the press in the
  // list, and a new press is preceded by its own place.
  if (grouped) emitGroup(group + 1);
  if (slot == device.latestSlot) emitGroup(1);
  if (type == SDL_FINGERDOWN) {
    if (grouped) emit(source, group, 1.0);
    // Every new finger is a fresh press of the Latest group, released first when
    // another finger already holds it.
    if (device.fingersDown++ != 0) emit(source, 0, 0.0);
    emit(source, 0, 1.0);
  }
}

}  // namespace

void translateInputEvent(const SDL_Event& event, const PointerContext& pointer, std::vector<InputChange>& changes) {
  const Emitter emit{changes, event.common.timestamp};
  switch (event.type) {
    case SDL_QUIT:
      // SDL_QUIT has no matching release, so press and release are sent together.
      emit(systemSourceId, 0, 1.0);
      emit(systemSourceId, 0, 0.0);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // A repeat comes from a key that is already down, and would otherwise count as another
      // press.
      if (event.type == SDL_KEYDOWN && event.key.repeat) break;
      auto port = keyboardPorts.find(event.key.keysym.scancode);
      if (port != keyboardPorts.end()) emit(keyboardSourceId, port->second, event.type == SDL_KEYDOWN ? 1.0 : 0.0);
      break;
    }
    case SDL_MOUSEMOTION:
      // SDL can make mouse events out of touches; they are skipped here and below because the
      // finger events already report the same touch.
      if (event.motion.which != SDL_TOUCH_MOUSEID) translatePointer(event.motion, pointer, emit);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which != SDL_TOUCH_MOUSEID)
        emit(mouseSourceId, mouseButtonPort(event.button.button), event.type == SDL_MOUSEBUTTONDOWN ? 1.0 : 0.0);
      break;
    case SDL_MOUSEWHEEL:
      if (event.wheel.which != SDL_TOUCH_MOUSEID) {
        // A flipped direction means that SDL's values are reversed, and the sign turns them back.
        const double flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        emit.impulse(mouseSourceId, 9, flip * event.wheel.preciseX);
        emit.impulse(mouseSourceId, 10, flip * event.wheel.preciseY);
      }
      break;
    case SDL_JOYAXISMOTION:
      if (const InputDevice* device = plainJoystick(event.jaxis.which))
        emit(device->sourceId, device->buttonCount + event.jaxis.axis, axisValue(event.jaxis.value));
      break;
    case SDL_JOYHATMOTION:
      if (const InputDevice* device = plainJoystick(event.jhat.which)) {
        // Both ports are sent at each hat event, so a direction let go returns to 0. With hatBase
        // 14, hat 1 uses ports 16 and 17.
        double x, y;
        hatValues(event.jhat.value, x, y);
        emit(device->sourceId, device->hatBase + 2 * event.jhat.hat, x);
        emit(device->sourceId, device->hatBase + 2 * event.jhat.hat + 1, y);
      }
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (const InputDevice* device = plainJoystick(event.jbutton.which))
        emit(device->sourceId, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN ? 1.0 : 0.0);
      break;
    // For an arrival, which is a device index; for the removal and battery events it is an
    // instance id.
    case SDL_JOYDEVICEADDED: openInputDevice(event.jdevice.timestamp, event.jdevice.which); break;
    case SDL_JOYDEVICEREMOVED: removeInputDevice(event.jdevice.which, event.jdevice.timestamp); break;
    case SDL_JOYBATTERYUPDATED: updateDeviceBattery(event.jbattery.which, event.jbattery.level); break;
    case SDL_CONTROLLERAXISMOTION:
      // The axes follow the 21 buttons: the left trigger, SDL's axis 4, lands on port 25, "L
      // Trigger".
      if (const InputDevice* device = deviceOf(event.caxis.which))
        emit(device->sourceId, device->buttonCount + event.caxis.axis, axisValue(event.caxis.value));
      break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      if (const InputDevice* device = deviceOf(event.cbutton.which))
        emit(device->sourceId, event.cbutton.button, event.type == SDL_CONTROLLERBUTTONDOWN ? 1.0 : 0.0);
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: translateFinger(event.tfinger, event.type, pointer, emit); break;
    default: break;
  }
}

void handleInputEvent(const SDL_Event& event, std::vector<InputChange>& changes) {
  PointerContext pointer;
  pointer.view = currentMouseView();
  // Without a window record the sizes keep the initial values of PointerContext.
  if (WindowRecord* record = windowRecord.load()) {
    pointer.windowHeight = static_cast<uint32_t>(record->height.load());
    // A lifted finger reports no position, so the window size is not asked for then.
    if (event.type == SDL_FINGERDOWN || event.type == SDL_FINGERMOTION)
      SDL_GetWindowSize(record->window, &pointer.windowWidth, &pointer.windowHeightPixels);
  }
  pointer.relativeMouse = event.type == SDL_MOUSEMOTION && mouseGrabWanted() && windowInFront();
  translateInputEvent(event, pointer, changes);
}

}  // namespace qv
