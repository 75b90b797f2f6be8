/*
 * Keeps the table of input sources and the queue through which sources enter and leave it.
 * addInputSource builds a complete record and queues it; applyInputHotplug later moves it into the
 * table and offers its id to the script, or takes a source's mappings down and frees it. Ownership
 * goes with the pointer: the queue entry holds the record until it is applied, then the table
 * does. Pointers from findInputSource therefore last only until the source is removed.
 */
#include "input/input_source.h"

#include <lua.hpp>

#include <memory>
#include <new>

#include "core/log.h"
#include "input/mappings.h"
#include "script/protected_call.h"

namespace qv {

std::mutex hotplugMutex;
std::vector<HotplugEntry> hotplugQueue;
int32_t nextSourceId = 1;
std::map<uint32_t, InputSource*> inputSources;
lua_State* inputLuaState = nullptr;
int newSourceCallback = 0;

int32_t addInputSource(int32_t kind, const std::string& name, const std::string& fullName,
                       const std::vector<std::string>& portNames, bool hasRumble, double batteryLevel,
                       uint32_t time) {
  std::unique_ptr<InputSource> source(new (std::nothrow) InputSource);
  if (!source) {
    logError("OOM");
    return -1;
  }
  source->hasRumble = hasRumble;
  source->kind = kind;
  source->name = name;
  source->fullName = fullName;
  source->portValues.assign(portNames.size(), 0.0);
  source->portPlayer.assign(portNames.size(), 0);
  // A repeated name keeps its last index: ports A, B, A give three values but only the names A (2)
  // and B (1).
  for (size_t i = 0; i < portNames.size(); ++i) source->portIndexByName[portNames[i]] = static_cast<int32_t>(i);
  source->batteryLevel = batteryLevel;

  std::lock_guard lock(hotplugMutex);
  // The id is taken and the entry queued under one lock, so additions stand in the queue in id
  // order.
  const int32_t id = nextSourceId++;
  hotplugQueue.push_back({time, id, source.release()});
  return id;
}

// The entry lands behind the source's own addition, so a device that comes and goes between two
// steps still joins first and is then removed.
void queueSourceRemoval(int32_t sourceId, uint32_t time) {
  std::lock_guard lock(hotplugMutex);
  hotplugQueue.push_back({time, sourceId, nullptr});
}

void offerSourceToScript(int32_t id) {
  lua_State* L = inputLuaState;
  // With no function set the source joins silently; luaSetOnNewInputSource offers it when one is
  // set later.
  if (L == nullptr || newSourceCallback == 0) return;
  lua_rawgeti(L, LUA_REGISTRYINDEX, newSourceCallback);
  lua_pushinteger(L, id);
  callProtected(L, 1, 0, "setOnNewInputSource");
}

namespace {

// Every mapping of the source goes before the source does, so the game ports it held
// are recomputed while its values can still be read.
void removeSource(uint32_t id, int32_t frame) {
  auto found = inputSources.find(id);
  if (found == inputSources.end()) return;
  std::vector<PortMappingUpdate> updates;
  for (const auto& [port, mappings] : found->second->portMappings) updates.push_back({static_cast<int32_t>(port), {}, {}});
  // Applied here and not left to the step's own mapping update, which runs after the hot-plug
  // work, when the source would be gone.
  queueMappingUpdate(static_cast<int32_t>(id), updates);
  applyMappingUpdates(frame);
  // The mapping update may have run transforms, which cannot add or remove sources.
  found = inputSources.find(id);
  if (found == inputSources.end()) return;
  delete found->second;
  inputSources.erase(found);
}

}  // namespace

void applyInputHotplug(uint32_t stepTime, int32_t frame) {
  // Held through the script calls below as well, and not recursive: nothing the new-source
  // function reaches may add or queue the removal of a source.
  std::lock_guard lock(hotplugMutex);
  if (hotplugQueue.empty()) return;
  size_t due = 0;
  while (due < hotplugQueue.size()) {
    const uint32_t time = hotplugQueue[due].time;
    // Stops at the first entry not yet due, even if later ones are, so a removal cannot overtake
    // its addition. With stamps 100, 250, 0 at step time 200 only the first is due; the 0 waits
    // behind the 250.
    if (time != 0 && stampAfter(time, stepTime)) break;
    ++due;
  }
  if (due == 0) return;
  // The due entries leave the queue first: a script called below may not see them twice.
  std::vector<HotplugEntry> applied(hotplugQueue.begin(), hotplugQueue.begin() + static_cast<std::ptrdiff_t>(due));
  hotplugQueue.erase(hotplugQueue.begin(), hotplugQueue.begin() + static_cast<std::ptrdiff_t>(due));
  for (const HotplugEntry& entry : applied) {
    const auto id = static_cast<uint32_t>(entry.sourceId);
    if (entry.source) {
      auto [slot, fresh] = inputSources.try_emplace(id, entry.source);
      // An id already in the table keeps its slot, but the newer record replaces the old one,
      // which is freed.
      if (!fresh) {
        delete slot->second;
        slot->second = entry.source;
      }
      // Offered only once it is in the table, so the script can look the id up at once.
      offerSourceToScript(entry.sourceId);
    } else {
      removeSource(id, frame);
    }
  }
}

InputSource* findInputSource(uint32_t id) {
  auto found = inputSources.find(id);
  return found == inputSources.end() ? nullptr : found->second;
}

// A copy, in ascending unsigned order, so a caller can run scripts while walking it.
std::vector<int32_t> listInputSourceIds() {
  std::vector<int32_t> ids;
  ids.reserve(inputSources.size());
  for (const auto& entry : inputSources) ids.push_back(static_cast<int32_t>(entry.first));
  return ids;
}

std::string portNameOf(const InputSource& source, int64_t portIndex) {
  for (const auto& [name, index] : source.portIndexByName)
    if (index == portIndex) return name;
  return {};
}

std::string getPortName(uint32_t sourceId, int64_t portIndex) {
  const InputSource* source = findInputSource(sourceId);
  return source ? portNameOf(*source, portIndex) : std::string();
}

void destroyInputSources() {
  std::lock_guard lock(hotplugMutex);
  for (auto& entry : inputSources) delete entry.second;
  inputSources.clear();
  // Removal entries hold null, which delete ignores.
  for (HotplugEntry& entry : hotplugQueue) delete entry.source;
  hotplugQueue.clear();
  nextSourceId = 1;
  newSourceCallback = 0;
  inputLuaState = nullptr;
}

}  // namespace qv
