#include "core/user_events.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace qv {
namespace {

// The template every command is copied from: only the type is set. Written once during
// start-up, before any thread posts, and read by every poster.
std::atomic<uint32_t> registeredType{0};

bool push(UserEventCode code, void* data1, void* data2 = nullptr) {
  uint32_t type = registeredType.load(std::memory_order_acquire);
  if (type == 0) return false;
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.user.type = type;
  event.user.code = code;
  event.user.data1 = data1;
  event.user.data2 = data2;
  return SDL_PushEvent(&event) == 1;
}

}  // namespace

bool registerUserEventType() {
  uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) return false;
  registeredType.store(type, std::memory_order_release);
  return true;
}

uint32_t userEventType() { return registeredType.load(std::memory_order_acquire); }

bool isUserEvent(const SDL_Event& event) {
  uint32_t type = userEventType();
  return type != 0 && event.type == type;
}

bool postUserEvent(UserEventCode code) { return push(code, nullptr); }

bool postWindowTitle(std::string title) {
  std::unique_ptr<std::string> text(new (std::nothrow) std::string(std::move(title)));
  if (!text) return false;
  if (!push(USER_EVENT_SET_TITLE, text.get())) return false;
  text.release();
  return true;
}

bool postMouseView(const MouseView& view) {
  std::unique_ptr<MouseView> block(new (std::nothrow) MouseView(view));
  if (!block) return false;
  if (!push(USER_EVENT_SET_VIEW, block.get())) return false;
  block.release();
  return true;
}

bool postOpenDevice(int deviceIndex) {
  // The index travels in the pointer's low 32 bits; it is never dereferenced.
  uintptr_t bits = static_cast<uint32_t>(deviceIndex);
  return push(USER_EVENT_OPEN_DEVICE, reinterpret_cast<void*>(bits));
}

bool postRumble(int32_t sourceId, uint16_t strength, uint32_t milliseconds) {
  // Plain numbers in the two pointers, never dereferenced: nothing to free if the event
  // is dropped.
  const uint64_t first = uint64_t(static_cast<uint32_t>(sourceId)) | (uint64_t(milliseconds) << 32);
  return push(USER_EVENT_RUMBLE, reinterpret_cast<void*>(static_cast<uintptr_t>(first)),
              reinterpret_cast<void*>(static_cast<uintptr_t>(strength)));
}

std::string* takeTitlePayload(const SDL_Event& event) { return static_cast<std::string*>(event.user.data1); }

MouseView* takeViewPayload(const SDL_Event& event) { return static_cast<MouseView*>(event.user.data1); }

int deviceIndexPayload(const SDL_Event& event) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.user.data1)));
}

RumbleRequest rumblePayload(const SDL_Event& event) {
  const auto first = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event.user.data1));
  RumbleRequest request;
  request.sourceId = static_cast<int32_t>(static_cast<uint32_t>(first));
  request.milliseconds = static_cast<uint32_t>(first >> 32);
  request.strength = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(event.user.data2));
  return request;
}

}  // namespace qv
