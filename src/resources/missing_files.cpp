#include "resources/missing_files.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/log.h"
#include "io/stream.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"

namespace qv {
namespace {

struct MissingFiles {
  // Taken with no other lock held; loader threads report, start-up registers kinds.
  std::mutex mutex;
  std::set<std::string, std::less<>> reportedKinds;
  std::set<std::pair<std::string, std::string>> reportedRecords;  // (kind, canonical name)
};

MissingFiles& missingFiles() {
  static MissingFiles state;
  return state;
}

bool fileInGameSources(const std::string& fileKey) {
  Stream* stream = openGameFile(fileKey);
  if (isNullStream(stream)) return false;
  closeStream(stream);
  return true;
}

}  // namespace

void reportMissingFiles(std::string_view kindName) {
  MissingFiles& state = missingFiles();
  std::lock_guard lock(state.mutex);
  state.reportedKinds.emplace(kindName);
}

void warnWhenFileMissing(const Resource& record, const std::string& keyText) {
  if (keyText.empty()) return;  // a resource made without a file of its own
  MissingFiles& state = missingFiles();
  {
    std::lock_guard lock(state.mutex);
    if (!state.reportedKinds.contains(record.kind)) return;
    if (state.reportedRecords.contains({record.kind, record.canonicalName})) return;
  }
  if (fileInGameSources(hashResourceKey(keyText))) return;  // there, but it did not load
  {
    std::lock_guard lock(state.mutex);
    if (!state.reportedRecords.emplace(record.kind, record.canonicalName).second) return;
  }
  // A name may hold a colon, which would make the log take it for a tag of its own.
  logWarning("WARNING: No game archive holds the " + record.kind + " '" + record.canonicalName +
             "'; its handle never loads.");
}

void forgetMissingFiles() {
  MissingFiles& state = missingFiles();
  std::lock_guard lock(state.mutex);
  state.reportedRecords.clear();
}

}  // namespace qv
