#include "resources/resource_loading.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "core/out_of_memory.h"
#include "resources/missing_files.h"
#include "resources/resource_key.h"

namespace qv {

std::mutex resourceMutex;
std::atomic<bool> resourcesOnline{false};

namespace {

struct LoaderState {
  // loadQueueMutex: after resourceMutex, before finishQueueMutex. Guards loadQueue.
  std::mutex loadQueueMutex;
  std::condition_variable loadQueueCondition;
  std::deque<Resource*> loadQueue;  // loads and unloads alike; a record may stand in it twice
  std::atomic<int> idleLoaderCount{0};
  std::atomic<int> loaderCount{0};
  std::atomic<bool> loaderStop{true};
  std::vector<std::thread> loaderThreads;  // started and joined by the main thread only

  // finishQueueMutex: a leaf lock. Guards finishQueue and finishing. The finishers run
  // without it, so a script chunk may ask whether resources are ready; `finishing` counts
  // the loads taken out of the queue and not stored yet, so the idle test still sees them.
  std::mutex finishQueueMutex;
  std::vector<std::pair<Resource*, void*>> finishQueue;
  size_t finishing = 0;
};

LoaderState& loaderState() {
  static LoaderState state;
  return state;
}

void sleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// --- need tests (all under resourceMutex) ---

bool heldOnlyFromInside(const Resource* record) {
  return record->refcount <= record->dependants.size();
}

// Every dependant reachable from `start` (not yet visited) is itself held only from
// inside. Walks with an explicit stack: link chains may be long.
bool dependantsOnlyHeldByUnneeded(const Resource* start, std::set<Resource*>& visited) {
  std::vector<Resource*> pending(start->dependants.begin(), start->dependants.end());
  while (!pending.empty()) {
    Resource* record = pending.back();
    pending.pop_back();
    if (!visited.insert(record).second) continue;
    if (!heldOnlyFromInside(record)) return false;
    for (Resource* dependant : record->dependants)
      if (!visited.count(dependant)) pending.push_back(dependant);
  }
  return true;
}

bool unneededResource(Resource* record) {
  if (!record->hardDependants.empty() || !heldOnlyFromInside(record)) return false;
  if (record->dependants.empty()) return true;
  std::set<Resource*> visited{record};
  return dependantsOnlyHeldByUnneeded(record, visited);
}

// The record just came to be held from outside the link graph: queue it, and queue what
// it holds only through links, which may have been unloaded while nothing needed them
// (a dependency collected before its dependant, a soft cycle half unloaded). The loader
// threads decide; queueing a record that is fine as it is costs one look.
void queueNewlyNeeded(Resource* record) {
  queueResource(record);
  if (record->dependencies.empty()) return;
  std::set<Resource*> visited{record};
  std::vector<Resource*> pending(record->dependencies.begin(), record->dependencies.end());
  while (!pending.empty()) {
    Resource* dependency = pending.back();
    pending.pop_back();
    if (!visited.insert(dependency).second) continue;
    if (!heldOnlyFromInside(dependency)) continue;  // needed on its own already
    queueResource(dependency);
    for (Resource* next : dependency->dependencies)
      if (!visited.count(next)) pending.push_back(next);
  }
}

// One more reference under resourceMutex. Queues whenever the reference makes a record
// needed that nothing outside the links held, not only on the first reference: a record
// can be unloaded while links still hold its count.
void referenceLocked(Resource* record) {
  bool wasHeldOnlyFromInside = heldOnlyFromInside(record);
  ++record->refcount;
  if (wasHeldOnlyFromInside) queueNewlyNeeded(record);
}

void collectUnneededResources(Resource* record) {
  if (!heldOnlyFromInside(record)) return;
  std::set<Resource*> visited{record};
  if (!dependantsOnlyHeldByUnneeded(record, visited)) return;
  for (Resource* candidate : visited)  // pointer order
    if (candidate->hardDependants.empty()) queueResource(candidate);
}

// Links owner -> dependency under resourceMutex: the link holds one reference.
void linkLocked(Resource* owner, Resource* dependency) {
  bool wasHeldOnlyFromInside = heldOnlyFromInside(dependency);
  owner->dependencies.insert(dependency);
  dependency->dependants.insert(owner);
  ++dependency->refcount;
  if (wasHeldOnlyFromInside) queueNewlyNeeded(dependency);
}

void unlinkLocked(Resource* owner, Resource* dependency) {
  dependency->dependants.erase(owner);
  dependency->hardDependants.erase(owner);
  releaseResource(dependency);
}

// Walks hardDependants from the owner: true when the dependency already depends hard,
// directly or through others, on the owner (or is the owner).
bool findDependencyCycle(Resource* owner, Resource* dependency) {
  if (owner == dependency) return true;
  std::set<Resource*> visited;
  std::vector<Resource*> pending{owner};
  while (!pending.empty()) {
    Resource* record = pending.back();
    pending.pop_back();
    if (!visited.insert(record).second) continue;
    for (Resource* hard : record->hardDependants) {
      if (hard == dependency) return true;
      pending.push_back(hard);
    }
  }
  return false;
}

// Called with resourceMutex and the record's mutex held (both given by their locks, which
// it releases). Soft links go before the data is freed, hard links after, so a hard
// dependency outlives its dependant's data.
void unloadResource(Resource* record, std::unique_lock<std::mutex>& resourceLock,
                    std::unique_lock<std::mutex>& recordLock) {
  void* data = record->loadedData;
  record->loadedData = nullptr;

  std::vector<Resource*> softLinks;
  bool hardLinksRemain = false;
  for (Resource* dependency : record->dependencies) {
    if (dependency->hardDependants.count(record))
      hardLinksRemain = true;
    else
      softLinks.push_back(dependency);
  }
  record->state = hardLinksRemain ? ResourceState::Unloading : ResourceState::Unloaded;
  recordLock.unlock();

  for (Resource* dependency : softLinks) {
    record->dependencies.erase(dependency);
    unlinkLocked(record, dependency);
  }
  resourceLock.unlock();

  getResourceKind(record->kind)->freeData(data);

  if (!hardLinksRemain) return;
  resourceLock.lock();
  std::vector<Resource*> hardLinks(record->dependencies.begin(), record->dependencies.end());
  record->dependencies.clear();
  for (Resource* dependency : hardLinks) unlinkLocked(record, dependency);
  recordLock.lock();
  record->state = ResourceState::Unloaded;
  recordLock.unlock();
  // A reference taken while the record was Unloading found nothing for a loader to do:
  // look again now that it is Unloaded.
  if (!unneededResource(record)) queueResource(record);
  resourceLock.unlock();
}

// What a loader thread does with a record it popped.
void serviceQueuedResource(Resource* record) {
  std::unique_lock resourceLock(resourceMutex);
  std::unique_lock recordLock(record->mutex);
  if (unneededResource(record)) {
    // Decided and begun in one hold of resourceMutex: no reference can slip in between
    // the test and the state change and leave the record stuck half unloaded.
    if (record->state == ResourceState::Loaded)
      unloadResource(record, resourceLock, recordLock);
    return;
  }
  if (record->state != ResourceState::Unloaded) return;
  record->state = ResourceState::Loading;
  recordLock.unlock();
  resourceLock.unlock();
  loadResource(record);
}

void resourceLoaderThread() {
  LoaderState& state = loaderState();
  for (;;) {
    Resource* record;
    {
      std::unique_lock lock(state.loadQueueMutex);
      while (state.loadQueue.empty() && !state.loaderStop.load()) {
        state.idleLoaderCount.fetch_add(1);
        state.loadQueueCondition.wait(lock);
        state.idleLoaderCount.fetch_sub(1);
      }
      if (state.loaderStop.load()) return;  // records still queued are left
      record = state.loadQueue.front();
      state.loadQueue.pop_front();
    }
    // A load fails on its own when memory runs out (loadResource); this is the rest of
    // the record's work (the need test, an unload), which must not end the process.
    try {
      serviceQueuedResource(record);
    } catch (const std::bad_alloc&) {
      logOutOfMemory("loading or unloading", record->canonicalName);
    }
  }
}

// False when the finisher threw; the failure is logged like a failed load.
bool runFinisher(const ResourceKind& kind, void* data) {
  try {
    kind.finisher(data);
    return true;
  } catch (const std::bad_alloc&) {
    logError("OOM");
  } catch (const std::exception& error) {
    logError(error.what());
  } catch (...) {
    logError("Unknown error");
  }
  return false;
}

void drainFinishQueue() {
  LoaderState& state = loaderState();
  std::vector<std::pair<Resource*, void*>> batch;
  {
    std::lock_guard lock(state.finishQueueMutex);
    if (state.finishQueue.empty()) return;
    batch.swap(state.finishQueue);
    state.finishing += batch.size();
  }
  for (auto& [record, data] : batch) {
    ResourceKindRef kind = getResourceKind(record->kind);
    // A finisher that throws fails its own load only: the record is stored without data
    // and the rest of the batch goes on, so every record leaves Loading and the idle test
    // holds again.
    if (kind->finisher && !runFinisher(*kind, data)) {
      if (data) kind->freeData(data);
      data = nullptr;
    }
    finishResourceLoad(record, data);
    std::lock_guard lock(state.finishQueueMutex);
    --state.finishing;
  }
}

// The hard-dependency wait. Polls: a dependency may be finishing on the game thread.
void awaitHardDependency(Resource* dependency) {
  std::unique_lock lock(dependency->mutex);
  for (;;) {
    if (dependency->state == ResourceState::Loaded) return;
    if (dependency->state == ResourceState::Unloaded) {
      if (!resourcesOnline.load()) {
        // Once the drain is cut, a load still at work when the cut came fails for want of
        // what it needs, as the cut means, with no word.
        if (!resourceDrainCut()) logWarning("Impossible fail R");
        return;
      }
      // Nobody is loading it (it was let go just before this link made it needed):
      // load it here rather than wait for what no thread will do.
      dependency->state = ResourceState::Loading;
      lock.unlock();
      loadResource(dependency);
      lock.lock();
      continue;
    }
    lock.unlock();
    sleepOneMillisecond();
    lock.lock();
  }
}

void launchLoaderThreads(int threadCount) {
  LoaderState& state = loaderState();
  state.loaderStop.exchange(false);
  state.loaderCount.store(threadCount);
  for (int i = 0; i < threadCount; ++i) state.loaderThreads.emplace_back(resourceLoaderThread);
}

}  // namespace

int loaderThreadCountFor(int processorCount) { return std::clamp(processorCount, 1, 64); }

void startResourceLoaders(int threadCount) {
  launchLoaderThreads(threadCount);
  resourcesOnline.exchange(true);
}

void startResourceSystem() {
  int count = loaderThreadCountFor(SDL_GetCPUCount());
  launchLoaderThreads(count);
  addUpdateHook({finishLoadedResources, 0});
  printLine("Number of resource loader threads: " + std::to_string(count));
  resourcesOnline.exchange(true);
}

namespace {
// Set by a stop request while (or before) the shutdown drains: nothing will use what is
// still to load. `draining` is on while the drain waits.
std::atomic<bool> drainCut{false};
std::atomic<bool> draining{false};
}  // namespace

void stopResourceSystem() {
  LoaderState& state = loaderState();
  if (!resourcesOnline.exchange(false)) return;

  // Every reference that does not come from a link goes; what only links hold follows.
  forEachResourceRecord([](Resource* record) {
    std::lock_guard lock(resourceMutex);
    while (record->refcount > record->dependants.size()) {
      --record->refcount;
      if (record->refcount == record->dependants.size()) collectUnneededResources(record);
    }
  });

  draining.store(true);
  while (!resourceSystemIdle()) {
    drainFinishQueue();  // the game thread has ended
    sleepOneMillisecond();
  }
  draining.store(false);

  state.loaderStop.exchange(true);
  state.loadQueueCondition.notify_all();
  for (std::thread& thread : state.loaderThreads) thread.join();
  state.loaderThreads.clear();
  state.loaderCount.store(0);

  // One line per record, named, so the log's repeat suppression folds none together.
  forEachResourceRecord([](Resource* record) {
    std::lock_guard lock(record->mutex);
    if (record->state != ResourceState::Unloaded)
      logWarning(record->kind + " " + record->canonicalName + " left open");
  });

  {
    std::lock_guard lock(state.loadQueueMutex);
    state.loadQueue.clear();
  }
  {
    std::lock_guard lock(state.finishQueueMutex);
    state.finishQueue.clear();
    state.finishing = 0;
  }
  destroyResourceRegistry();
  forgetMissingFiles();
}

void takeResourceReference(Resource* record) {
  std::lock_guard lock(resourceMutex);
  referenceLocked(record);
}

void releaseResource(Resource* record) {
  if (record->dependants.size() < record->refcount) {
    --record->refcount;
    if (record->dependants.size() >= record->refcount) collectUnneededResources(record);
  } else {
    logWarning(record->kind + " res underflow");
  }
}

void releaseResourceReference(Resource* record) {
  std::lock_guard lock(resourceMutex);
  releaseResource(record);
}

void queueResource(Resource* record) {
  LoaderState& state = loaderState();
  {
    std::lock_guard lock(state.loadQueueMutex);
    state.loadQueue.push_back(record);
  }
  state.loadQueueCondition.notify_one();
}

void addDependency(Resource* owner, Resource* dependency) {
  std::lock_guard lock(resourceMutex);
  if (owner->dependencies.count(dependency)) return;
  linkLocked(owner, dependency);
}

void addHardDependency(Resource* owner, Resource* dependency, bool hard) {
  {
    std::lock_guard lock(resourceMutex);
    if (owner->dependencies.count(dependency)) return;
    linkLocked(owner, dependency);
    if (!hard) return;
    dependency->hardDependants.insert(owner);
    // A cycle keeps its link but is not awaited: each side would wait for the other.
    if (findDependencyCycle(owner, dependency)) return;
  }
  awaitHardDependency(dependency);
}

std::string resourceFileKey(const ResourceKind& kind, Resource* record) {
  return hashResourceKey(kind.keyFunction(resourceKeyInput(*record, kind.folder), record));
}

bool stopResourceDrain() {
  drainCut.store(true);
  return draining.load();
}

bool resourceDrainCut() { return drainCut.load() && !resourcesOnline.load(); }

void loadResource(Resource* record) {
  ResourceKindRef kind = getResourceKind(record->kind);
  void* data = nullptr;
  // A load not yet started when the drain was cut fails at once, with no word: the
  // shutdown frees what it would have made unseen.
  if (resourceDrainCut()) {
    finishResourceLoad(record, nullptr);
    return;
  }
  try {
    const std::string keyText = kind->keyFunction(resourceKeyInput(*record, kind->folder), record);
    data = kind->loader(hashResourceKey(keyText), record);
    if (data == nullptr && !resourceDrainCut()) warnWhenFileMissing(*record, keyText);
  } catch (const std::bad_alloc&) {
    // A load that runs out of memory fails like any other; the thread goes on.
    logOutOfMemory("loading", record->canonicalName);
    data = nullptr;
  }
  if (kind->finisher) {
    LoaderState& state = loaderState();
    try {
      std::lock_guard lock(state.finishQueueMutex);
      state.finishQueue.emplace_back(record, data);
      return;
    } catch (const std::bad_alloc&) {
      // No room to queue it for the game thread: stored here as a failed load, so the
      // record still leaves Loading.
      logOutOfMemory("loading", record->canonicalName);
      if (data) kind->freeData(data);
      data = nullptr;
    }
  }
  finishResourceLoad(record, data);
}

void finishResourceLoad(Resource* record, void* data) {
  void* earlier = nullptr;
  {
    std::unique_lock resourceLock(resourceMutex);
    std::unique_lock recordLock(record->mutex);
    if (record->loadedData) {
      logWarning("Impossible res fail");
      earlier = record->loadedData;  // replaced: freed below rather than lost
    }
    record->loadedData = data;
    if (unneededResource(record)) {
      unloadResource(record, resourceLock, recordLock);
    } else {
      record->state = ResourceState::Loaded;
    }
  }
  if (earlier) getResourceKind(record->kind)->freeData(earlier);
}

void finishLoadedResources() { drainFinishQueue(); }

bool resourceSystemIdle() {
  LoaderState& state = loaderState();
  std::lock_guard queueLock(state.loadQueueMutex);
  if (state.idleLoaderCount.load() != state.loaderCount.load() || !state.loadQueue.empty())
    return false;
  std::lock_guard finishLock(state.finishQueueMutex);
  return state.finishQueue.empty() && state.finishing == 0;
}

std::string resourceKeyInput(std::string_view canonicalName, std::string_view folder) {
  std::string_view base = canonicalName.substr(0, std::min(canonicalName.find('{'), canonicalName.size()));
  if (!base.empty() && base.front() == '*') return std::string(base);
  std::string input;
  input.reserve(folder.size() + base.size());
  input.append(folder).append(base);
  return input;
}

std::string resourceKeyInput(const Resource& record, const std::string& folder) {
  return resourceKeyInput(record.canonicalName, folder);
}

}  // namespace qv
