#pragma once
// The resource registry: the kinds, which turn a name into a file and a file into data,
// and one record per kind and canonical name, which lives from its first mention until
// the resource system stops.
//
// Lock order of the whole resource system, written once here:
//   resourceRegistryMutex  before  resourceMutex  before  a record's own mutex;
//   resourceMutex          before  loadQueueMutex;
//   loadQueueMutex         before  finishQueueMutex;
//   gameSourcesMutex       before  an archive's mutex.
// The kind table has a lock of its own (resourceKindsMutex) that is never held while
// any other lock is taken. A kind's loader and free function run with none of these held.

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

struct Resource;

// Turns the key input (the folder and the base name) into the text whose hash is the
// file key. Each kind adds its own fixed text.
using ResourceKeyFunction = std::function<std::string(const std::string& keyInput, Resource* resource)>;
// Opens the file by its file key and builds the kind's data; none is a failed load.
using ResourceLoader = std::function<void*(const std::string& fileKey, Resource* resource)>;
// Runs on the game thread before the data is stored (only kinds that need the Lua state).
using ResourceFinisher = std::function<void(void* data)>;
// Frees loaded data; also called with none.
using ResourceFreeFunction = std::function<void(void* data)>;

struct ResourceKind {
  std::string folder;  // empty, or a folder name followed by "/"
  ResourceKeyFunction keyFunction;
  ResourceLoader loader;
  ResourceFinisher finisher;  // empty for every kind but those finished on the game thread
  ResourceFreeFunction freeData;
};

// Kinds are shared read-only snapshots: a loader keeps the one it started with even when
// game start replaces a folder meanwhile.
using ResourceKindRef = std::shared_ptr<const ResourceKind>;

enum class ResourceState : uint8_t { Unloaded = 0, Loading = 1, Loaded = 2, Unloading = 3 };

struct Resource {
  std::string canonicalName;
  std::string kind;
  Json::Value settings;  // null when the name has no "{"

  // Guarded by resourceMutex (resource_loading.h).
  std::set<Resource*> dependencies;    // records this one links to
  std::set<Resource*> dependants;      // records that link to this one
  std::set<Resource*> hardDependants;  // those of the dependants whose link is hard
  uint64_t refcount = 0;  // handles, engine holds, and one per dependant's link
  bool warnedHeldByNothing = false;  // _GETRHCD has warned that nothing holds it

  // Guards openable, loadedData and state.
  std::mutex mutex;
  bool openable = false;
  void* loadedData = nullptr;
  ResourceState state = ResourceState::Unloaded;
};

// Stores a kind with an empty folder and no finisher; an entry of that name is replaced.
void registerResourceKind(std::string_view kindName, ResourceKeyFunction keyFunction,
                          ResourceLoader loader, ResourceFreeFunction freeData);
// The same with a finisher, for the kinds finished on the game thread.
void registerFinishingResourceKind(std::string_view kindName, ResourceKeyFunction keyFunction,
                                   ResourceLoader loader, ResourceFinisher finisher,
                                   ResourceFreeFunction freeData);

// The stored kind. A name never registered gives the default kind (empty key, no data,
// nothing to free) without being stored, so lookups never change the table under readers.
ResourceKindRef getResourceKind(std::string_view kindName);
// Whether the kind was registered (or given a folder).
bool isResourceKind(std::string_view kindName);
std::string getResourceKindFolder(std::string_view kindName);
// Replaces the folder; a kind not registered yet is stored as the default kind first.
// Loads already running keep the folder they started with.
void setResourceKindFolder(std::string_view kindName, std::string_view folder);

// The canonical name: the name itself without "{"; otherwise the text before the first
// "{" less its trailing spaces, followed by the settings as JsonCpp writes them back.
std::string splitResourceName(std::string_view name, Json::Value& settingsOut);

// The record of that kind and name (a registered short name first, then the canonical
// name), created unloaded when there is none. Never null.
Resource* findOrCreateResource(std::string_view kindName, std::string_view name);

// What a script may open by name: the record of a registered short name, or the record
// of that canonical name when it is openable; null otherwise. Creates nothing.
Resource* findOpenableResource(std::string_view kindName, std::string_view name);
// The record of that kind and canonical name, or null; never creates one.
Resource* findResource(std::string_view kindName, std::string_view name);

// Registers short names; the first registration of a (kind, short name) wins, silently.
// Every listed record becomes openable.
void registerResourceNames(const std::vector<std::pair<Resource*, std::string>>& names);

// Calls `visit` for every record in map order (kind, then name) under
// resourceRegistryMutex. `visit` may take resourceMutex and record mutexes.
void forEachResourceRecord(const std::function<void(Resource*)>& visit);

// Destroys every record (not its data) and empties the records, the short names and the
// kinds. Only when no thread uses the resource system any more.
void destroyResourceRegistry();

}  // namespace qv
