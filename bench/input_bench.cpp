// 100000 input changes, keys and controller axes over 4 players, translated from SDL
// events, queued and applied through the mappings in one step, against appending the
// same changes to a plain vector and reading them back (the floor).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>

#include "core/input_changes.h"
#include "core/log.h"
#include "input/devices.h"
#include "input/event_translation.h"
#include "input/input_plugin.h"
#include "input/input_source.h"
#include "input/input_step.h"
#include "input/mappings.h"
#include "input/players.h"

namespace {

// A world built before the timed loop sets up the global input state and a fixed list of SDL
// events, which each iteration replays. One benchmark passes the events singly through translation
// and queueing, then applies the batch with a single updateInput; the floor takes only timestamps
// from the same list. Because the input state is global, two worlds must not overlap in time.
constexpr int kChanges = 100000;
constexpr int kPlayers = 4;

struct InputWorld {
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::vector<SDL_Event> events;
  uint32_t stepTime = 0;
  int32_t frame = 300;

  InputWorld() {
    qv::setLogStream(sink);
    qv::resetInput();
    qv::createBuiltinInputSources();
    qv::defineInputPorts({"jump", "fire"}, {"steer"});
    qv::setPlayerCount(kPlayers);
    // Player p: controller p (fake device records: translation reads only the record).
    auto* fakeController = reinterpret_cast<SDL_GameController*>(0x1);
    std::vector<int32_t> pads;
    for (int p = 0; p < kPlayers; ++p) {
      const int32_t id = qv::addInputSource(qv::INPUT_GAMEPAD, "pad", "pad", qv::controllerPortNames(), false, -1, 0);
      qv::inputDevices[100 + p] = {id, nullptr, fakeController, 21, 0, 27};
      pads.push_back(id);
    }
    qv::applyInputHotplug(0, 0);
    // Runs after applyInputHotplug because the pointer from findInputSource is used without a null
    // check. All 27 ports of pad p go to player p, including the mapped ports 0 and 21.
    for (int p = 0; p < kPlayers; ++p) {
      qv::findInputSource(uint32_t(pads[p]))->portPlayer.assign(27, uint8_t(p));
      qv::queueMappingUpdate(pads[p], {{0, {{0}}, {}}, {21, {}, {{0, 0, 0.1, 1, false, true, 0}}}});
    }
    qv::queueMappingUpdate(qv::keyboardSourceId, {{qv::keyboardPorts.at(SDL_SCANCODE_SPACE), {{1}}, {}}});
    // Takes one step over the queued mapping updates before any event is timed.
    qv::updateInput(0, frame++);

    for (int i = 0; i < kChanges; ++i) {
      SDL_Event event{};
      const int p = i % kPlayers;
      switch (i % 3) {
        case 0:
          event.type = (i / 3) % 2 ? SDL_KEYUP : SDL_KEYDOWN;
          event.key.keysym.scancode = SDL_SCANCODE_SPACE;
          break;
        case 1:
          event.type = (i / 3) % 2 ? SDL_CONTROLLERBUTTONUP : SDL_CONTROLLERBUTTONDOWN;
          event.cbutton.which = 100 + p;
          event.cbutton.button = SDL_CONTROLLER_BUTTON_A;
          break;
        default:
          event.type = SDL_CONTROLLERAXISMOTION;
          event.caxis.which = 100 + p;
          event.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
          // The product peaks at 99999 * 37 = 3699963, which fits an int, and the result stays
          // within int16_t: i = 2 gives 74 - 32768 = -32694.
          event.caxis.value = int16_t((i * 37) % 65536 - 32768);
          break;
      }
      event.common.timestamp = uint32_t(i / 100);  // a hundred changes per millisecond
      events.push_back(event);
    }
  }
  // The log stream is detached before the file closes, so the logger never holds a closed FILE.
  ~InputWorld() {
    qv::resetInput();
    qv::setLogStream(nullptr);
    std::fclose(sink);
  }
};

void BM_TranslateAndApply(benchmark::State& state) {
  InputWorld world;
  qv::PointerContext pointer;
  std::vector<qv::InputChange> eventChanges;
  for (auto _ : state) {
    for (const SDL_Event& event : world.events) {
      qv::translateInputEvent(event, pointer, eventChanges);
      qv::queueInputChanges(eventChanges);
      // Emptied so the next event starts with no earlier changes; the capacity stays, which spares
      // an allocation per event.
      eventChanges.clear();
    }
    // Event stamps run from 0 to 999 and repeat in each iteration, while the first timed step is
    // already at 100000.
    world.stepTime += 100000;
    qv::updateInput(world.stepTime, world.frame++);
    benchmark::DoNotOptimize(qv::players[0].axes[0].current);
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_TranslateAndApply)->Unit(benchmark::kMillisecond);

void BM_PlainVectorFloor(benchmark::State& state) {
  InputWorld world;
  std::vector<qv::InputChange> changes;
  for (auto _ : state) {
    for (size_t i = 0; i < world.events.size(); ++i)
      changes.push_back({int32_t(i % 5), int32_t(i % 27), double(i % 3), world.events[i].common.timestamp});
    double sum = 0;
    for (const qv::InputChange& change : changes) sum += change.value;
    // Keeps the capacity, so later iterations append without growing the vector.
    changes.clear();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_PlainVectorFloor)->Unit(benchmark::kMillisecond);

}  // namespace
