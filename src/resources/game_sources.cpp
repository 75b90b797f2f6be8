/*
 * Finds a game file by name among the mounted directories and archives and opens a stream on it.
 * Mounting appends to one shared list and a lookup walks that list from the front, so an earlier
 * source hides a later one's file of the same name. A lookup judges the name once, as a relative
 * path for directories and as a decimal key for archives. One mutex guards both the list and the
 * save folder.
 */
#include "resources/game_sources.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/log.h"
#include "io/file_helpers.h"
#include "resources/game_archive.h"

namespace qv {
namespace {

struct GameSource {
  bool isArchive = false;
  std::string root;                      // a directory source's root, ending in "/"
  std::unique_ptr<GameArchive> archive;  // an archive source
};

// The sources and the save folder. Lock order: gameSourcesMutex before an archive's
// archiveMutex, never the other way.
struct GameSources {
  std::mutex gameSourcesMutex;
  std::vector<GameSource> gameSources;
  std::string saveFolder;
};

// Built on the first call, which C++ makes thread-safe, so no set-up call has to come before
// mounting.
GameSources& sources() {
  static GameSources state;
  return state;
}

// Joins by plain appending, which is why the root must already end in "/".
Stream* openFromDirectory(const std::string& root, std::string_view name) {
  std::string path = root;
  path.append(name);
  std::error_code error;
  // A folder opens as a file on this system but reads nothing: it is not a game file.
  if (std::filesystem::is_directory(path, error)) return nullptr;
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  file.seekg(0);
  auto* reader = new (std::nothrow) FileReader(std::move(file));
  if (!reader) return nullptr;
  reader->streamName = std::string(name);
  reader->streamPath = path;
  return reader;
}

}  // namespace

bool isSafeRelativeName(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Compares whole segments between separators: "a/../b" is refused, while "a..b" passes.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool parseArchiveKey(std::string_view name, uint64_t& key) {
  if (name.empty() || name[0] < '1' || name[0] > '9') return false;
  uint64_t value = 0;
  bool overflow = false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    unsigned digit = unsigned(c - '0');
    // Tests before multiplying, as the product would wrap unnoticed: after 1844674407370955161 a
    // digit 5 still fits and a 6 overflows. The loop runs on after an overflow, so a later
    // character that is no digit still refuses the name.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  key = overflow ? 0 : value;
  return true;
}

bool mountGameSource(const std::string& path) {
  if (ensureDirectory(path, false)) {
    GameSources& state = sources();
    std::lock_guard lock(state.gameSourcesMutex);
    GameSource source;
    source.root = normalizeDirPath(path);
    state.gameSources.push_back(std::move(source));
    return true;
  }
  bool corrupt = false;
  // Read before the lock is taken, so lookups on other threads need not wait for it.
  std::unique_ptr<GameArchive> archive = readGameArchive(path, corrupt);
  if (!archive) {
    if (corrupt) logError(path + " corrupt");
    return false;
  }
  GameSources& state = sources();
  std::lock_guard lock(state.gameSourcesMutex);
  GameSource source;
  source.isArchive = true;
  source.archive = std::move(archive);
  state.gameSources.push_back(std::move(source));
  return true;
}

Stream* openGameFile(std::string_view name) {
  GameSources& state = sources();
  // Held for the whole walk, so an unmount cannot destroy an archive while an entry of it is being
  // opened.
  std::lock_guard lock(state.gameSourcesMutex);
  bool safeName = isSafeRelativeName(name);
  uint64_t key = 0;
  bool isKey = parseArchiveKey(name, key);
  for (GameSource& source : state.gameSources) {
    Stream* stream = nullptr;
    if (!source.isArchive) {
      if (safeName) stream = openFromDirectory(source.root, name);
    } else if (isKey) {
      stream = openArchiveEntry(*source.archive, key, name);
    }
    if (!isNullStream(stream)) return stream;
  }
  return &nullStream;
}

void unmountGameSources() {
  GameSources& state = sources();
  std::lock_guard lock(state.gameSourcesMutex);
  state.gameSources.clear();
  state.saveFolder.clear();
}

std::string copySaveFolder() {
  GameSources& state = sources();
  // The copy is made under the lock; a reference could change while the caller reads it.
  std::lock_guard lock(state.gameSourcesMutex);
  return state.saveFolder;
}

void setSaveFolder(const std::string& folder) {
  GameSources& state = sources();
  std::lock_guard lock(state.gameSourcesMutex);
  state.saveFolder = folder;
}

}  // namespace qv
