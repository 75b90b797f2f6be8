/*
 * Keeps the tables of kinds, records and short names, each behind a function-local static.
 * findOrCreateResource and findOpenableResource try the short names first, then the canonical name
 * that splitResourceName builds. Callers receive plain pointers: the records map owns the records
 * and gives none up before destroyResourceRegistry, so a pointer stays good after the lock is
 * released. Kinds are immutable snapshots that are swapped, not edited, under a separate lock.
 */
#include "resources/resource_registry.h"

#include <map>
#include <new>
#include <shared_mutex>
#include <sstream>

#include "core/log.h"

namespace qv {
namespace {

// (kind, name); compares by kind, then by name, each by bytes.
struct RecordKey {
  std::string kind;
  std::string name;
};

// Borrowed counterpart of RecordKey for lookups; the strings behind it must outlive the find call.
struct RecordKeyView {
  std::string_view kind;
  std::string_view name;
};

// is_transparent lets find take a RecordKeyView, so a lookup allocates no strings. Kind decides
// first: ("Image", "z") sorts before ("Map", "a").
struct RecordKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    int byKind = std::string_view(a.kind).compare(std::string_view(b.kind));
    if (byKind != 0) return byKind < 0;
    return std::string_view(a.name).compare(std::string_view(b.name)) < 0;
  }
};

struct Registry {
  // resourceRegistryMutex: guards both maps. Taken before resourceMutex.
  std::mutex mutex;
  std::map<RecordKey, std::unique_ptr<Resource>, RecordKeyLess> records;
  // Borrowed pointers into records, keyed by short name; several names may lead to one record.
  std::map<RecordKey, Resource*, RecordKeyLess> names;
};

struct KindTable {
  // resourceKindsMutex: loader threads read kinds while game start sets folders and a
  // script may name a kind nobody registered. Never held while another lock is taken.
  std::shared_mutex mutex;
  std::map<std::string, ResourceKindRef, std::less<>> kinds;
};

Registry& registry() {
  static Registry state;
  return state;
}

KindTable& kindTable() {
  static KindTable table;
  return table;
}

// Fills every function but the finisher, so a kind's key, load and free functions can be called
// without testing for an empty std::function.
ResourceKind makeDefaultKind() {
  ResourceKind kind;
  kind.keyFunction = [](const std::string&, Resource*) { return std::string(); };
  kind.loader = [](const std::string&, Resource*) -> void* { return nullptr; };
  kind.freeData = [](void*) {};
  return kind;
}

const ResourceKindRef& defaultKind() {
  static const ResourceKindRef kind = std::make_shared<const ResourceKind>(makeDefaultKind());
  return kind;
}

// The snapshot is built before the lock is taken, which keeps readers waiting only for the pointer
// swap. Whoever still holds the old reference keeps the old kind alive.
void storeKind(std::string_view kindName, ResourceKind kind) {
  auto stored = std::make_shared<const ResourceKind>(std::move(kind));
  KindTable& table = kindTable();
  std::unique_lock lock(table.mutex);
  auto found = table.kinds.find(kindName);
  if (found != table.kinds.end())
    found->second = std::move(stored);
  else
    table.kinds.emplace(std::string(kindName), std::move(stored));
}

}  // namespace

void registerResourceKind(std::string_view kindName, ResourceKeyFunction keyFunction,
                          ResourceLoader loader, ResourceFreeFunction freeData) {
  registerFinishingResourceKind(kindName, std::move(keyFunction), std::move(loader), nullptr,
                                std::move(freeData));
}

void registerFinishingResourceKind(std::string_view kindName, ResourceKeyFunction keyFunction,
                                   ResourceLoader loader, ResourceFinisher finisher,
                                   ResourceFreeFunction freeData) {
  // Starting from the defaults means an empty argument leaves the default function in place. It
  // also means that registering a kind again clears its folder, so the folder has to be set
  // afterwards.
  ResourceKind kind = makeDefaultKind();
  if (keyFunction) kind.keyFunction = std::move(keyFunction);
  if (loader) kind.loader = std::move(loader);
  kind.finisher = std::move(finisher);
  if (freeData) kind.freeData = std::move(freeData);
  storeKind(kindName, std::move(kind));
}

ResourceKindRef getResourceKind(std::string_view kindName) {
  KindTable& table = kindTable();
  std::shared_lock lock(table.mutex);
  auto found = table.kinds.find(kindName);
  // The reference is copied while the shared lock is held, so the result stays usable when the
  // entry is replaced later.
  return found != table.kinds.end() ? found->second : defaultKind();
}

bool isResourceKind(std::string_view kindName) {
  KindTable& table = kindTable();
  std::shared_lock lock(table.mutex);
  return table.kinds.find(kindName) != table.kinds.end();
}

std::string getResourceKindFolder(std::string_view kindName) {
  return getResourceKind(kindName)->folder;
}

void setResourceKindFolder(std::string_view kindName, std::string_view folder) {
  // Copy on write: a loader holding the old snapshot keeps a consistent kind.
  KindTable& table = kindTable();
  // One exclusive lock spans the read, the copy and the store; with a gap between them, a kind
  // registered meanwhile would be overwritten by the stale copy.
  std::unique_lock lock(table.mutex);
  auto found = table.kinds.find(kindName);
  ResourceKind kind = found != table.kinds.end() ? *found->second : *defaultKind();
  kind.folder = std::string(folder);
  auto stored = std::make_shared<const ResourceKind>(std::move(kind));
  if (found != table.kinds.end())
    found->second = std::move(stored);
  else
    table.kinds.emplace(std::string(kindName), std::move(stored));
}

// Settings are parsed and written back so that equal settings give equal text: JsonCpp keeps
// members sorted by key, so {"b":1,"a":2} and {"a":2, "b":1} end up in one record. Without a brace
// settingsOut is left untouched.
std::string splitResourceName(std::string_view name, Json::Value& settingsOut) {
  size_t brace = name.find('{');
  if (brace == std::string_view::npos) return std::string(name);

  // For "hero {" the brace is at 5 and baseEnd drops to 4, leaving "hero". Only spaces are
  // trimmed, and a name starting with "{" has an empty base.
  size_t baseEnd = brace;
  while (baseEnd > 0 && name[baseEnd - 1] == ' ') --baseEnd;

  // The reader's defaults: comments allowed (not collected), trailing commas accepted,
  // text after a complete value ignored. A parse failure keeps what the reader produced.
  Json::CharReaderBuilder reader;
  reader["collectComments"] = false;
  std::istringstream json{std::string(name.substr(brace))};
  std::string errors;
  Json::parseFromStream(reader, json, &settingsOut, &errors);

  std::ostringstream canonical;
  canonical << name.substr(0, baseEnd) << settingsOut;
  return canonical.str();
}

Resource* findOrCreateResource(std::string_view kindName, std::string_view name) {
  Registry& state = registry();
  // Held from the first lookup to the insertion, so two threads asking for the same new name get
  // the same record.
  std::lock_guard lock(state.mutex);

  auto named = state.names.find(RecordKeyView{kindName, name});
  if (named != state.names.end()) return named->second;

  // Without settings the name is its own canonical name: no parse, no copy for the lookup.
  Json::Value settings;
  // Declared outside the branch because canonicalView points into it until the record is built.
  std::string canonical;
  std::string_view canonicalView = name;
  if (name.find('{') != std::string_view::npos) {
    canonical = splitResourceName(name, settings);
    canonicalView = canonical;
  }

  auto found = state.records.find(RecordKeyView{kindName, canonicalView});
  if (found != state.records.end()) return found->second.get();

  try {
    auto record = std::make_unique<Resource>();
    record->canonicalName = std::string(canonicalView);
    record->kind = std::string(kindName);
    record->settings = std::move(settings);
    // Taken before the move, since emplace empties the unique_ptr. The key's strings are copied
    // from the record before that happens.
    Resource* result = record.get();
    state.records.emplace(RecordKey{record->kind, record->canonicalName}, std::move(record));
    return result;
  } catch (const std::bad_alloc&) {
    // Nothing sensible can stand in for a record: report it and let the failure travel.
    logError("OOM");
    throw;
  }
}

// Does no parsing and ignores short names: a name whose settings are spelled differently from the
// canonical text is not found.
Resource* findResource(std::string_view kindName, std::string_view name) {
  Registry& state = registry();
  std::lock_guard lock(state.mutex);
  auto found = state.records.find(RecordKeyView{kindName, name});
  return found != state.records.end() ? found->second.get() : nullptr;
}

Resource* findOpenableResource(std::string_view kindName, std::string_view name) {
  Resource* candidate = nullptr;
  {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    auto named = state.names.find(RecordKeyView{kindName, name});
    // No flag test is needed here: a short name exists only through registerResourceNames, which
    // makes its record openable.
    if (named != state.names.end()) return named->second;

    Json::Value settings;
    std::string canonical = splitResourceName(name, settings);
    auto found = state.records.find(RecordKeyView{kindName, canonical});
    if (found == state.records.end()) return nullptr;
    candidate = found->second.get();
  }
  // The flag is read under the record's own lock, after the registry lock is let go.
  std::lock_guard lock(candidate->mutex);
  return candidate->openable ? candidate : nullptr;
}

// Works in two passes so that no record mutex is taken under the registry lock. A record whose
// short name was already taken still becomes openable, and is then reached by its canonical name.
void registerResourceNames(const std::vector<std::pair<Resource*, std::string>>& names) {
  {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    for (const auto& [record, shortName] : names) {
      if (state.names.find(RecordKeyView{record->kind, shortName}) == state.names.end())
        state.names.emplace(RecordKey{record->kind, shortName}, record);
    }
  }
  for (const auto& entry : names) {
    std::lock_guard lock(entry.first->mutex);
    entry.first->openable = true;
  }
}

// The mutex is not recursive, so `visit` must not call back into the lookups or
// registerResourceNames; it would deadlock.
void forEachResourceRecord(const std::function<void(Resource*)>& visit) {
  Registry& state = registry();
  std::lock_guard lock(state.mutex);
  for (auto& entry : state.records) visit(entry.second.get());
}

// Short names go first because they point into the records. The registry lock is released before
// the kind table's is taken, as that one is not held together with others.
void destroyResourceRegistry() {
  {
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    state.names.clear();
    state.records.clear();
  }
  KindTable& table = kindTable();
  std::unique_lock lock(table.mutex);
  table.kinds.clear();
}

}  // namespace qv
