#include "resources/game_setup.h"

#include <new>

#include "data/data_jobs.h"
#include "io/binary_coding.h"
#include "resources/archive_format.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"

namespace qv {

std::atomic<GameSetup*> currentSetup{nullptr};

std::string setupFileKey(std::string_view gameFolder) {
  std::string key(setupKeyPrefix);
  key.append(gameFolder);
  key.append(setupFileName);
  return hashResourceKey(key);
}

namespace {

enum class SetupRead { Done, Corrupt };

SetupRead readSetupBody(BinaryInput& in, GameSetup& setup) {
  if (readPackedString(in) != setupFormatVersion) return SetupRead::Corrupt;
  setup.projectTitle = readPackedString(in);
  setup.projectAuthor = readPackedString(in);
  setup.projectYear = readPackedString(in);
  setup.projectVersion = readPackedString(in);
  setup.gameWidth = in.readInt32();
  setup.gameHeight = in.readInt32();
  setup.windowWidth = in.readInt32();
  setup.windowHeight = in.readInt32();
  setup.minWidth = in.readInt32();
  setup.minHeight = in.readInt32();
  setup.maxWidth = in.readInt32();
  setup.maxHeight = in.readInt32();
  setup.startScript = readPackedString(in);
  setup.gameSizeLocked = readBit(in);
  setup.windowResizable = readBit(in);
  if (in.stream->atEnd()) return SetupRead::Corrupt;

  if (!readDataSchemas(setup.dataSchemas, in)) return SetupRead::Corrupt;
  if (in.stream->atEnd()) return SetupRead::Corrupt;

  for (size_t kind = 0; kind < setupKindOrder.size(); ++kind) {
    int16_t count = in.readInt16();
    if (count > maxSetupNamesPerKind) return SetupRead::Corrupt;
    std::string folder = readPackedString(in);
    setup.kindFolders[kind] = folder.empty() ? std::string() : folder + "/";
    for (int16_t i = 0; i < count; ++i) {
      // Names read past the end are empty; stop before they make records.
      if (in.stream->atEnd()) return SetupRead::Corrupt;
      std::string shortName = readPackedString(in);
      std::string fullName = readPackedString(in);
      if (in.stream->atEnd()) return SetupRead::Corrupt;
      Resource* resource = findOrCreateResource(setupKindOrder[kind], fullName);
      setup.resourceNameList.emplace_back(resource, std::move(shortName));
    }
    if (in.stream->atEnd()) return SetupRead::Corrupt;
  }

  // A file may end before its language part (a game of the one base language). One that
  // ends inside it was cut: its names would read short or empty, and the game's Lore
  // files would be looked for under keys of languages it does not have.
  unsigned languageCount = in.readByte();
  const bool hasLanguagePart = !in.stream->atEnd();
  std::vector<std::string> languages;
  if (hasLanguagePart)
    for (unsigned i = 0; i < languageCount; ++i) languages.push_back(readPackedString(in));
  if (hasLanguagePart && in.stream->atEnd()) return SetupRead::Corrupt;
  setup.setupLanguages = setupLanguageList(std::move(languages));
  return SetupRead::Done;
}

}  // namespace

std::unique_ptr<GameSetup> readGameSetup(const std::string& gameFolder, std::string* errorText) {
  auto fail = [&](const char* text) {
    if (errorText) *errorText = text;
    return std::unique_ptr<GameSetup>();
  };
  BinaryInput in;
  if (!in.open(setupFileKey(gameFolder))) return fail("Could not open game file(s).");
  // The bit coding steps back a byte for every bit; on a file that is a seek and a
  // refill each time. The file is small: read it once and parse it in memory.
  int64_t length = streamLength(*in.stream);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(length > 0 ? length : 1)]);
  if (!bytes) return fail("Out of memory.");
  uint64_t got = length > 0 ? in.stream->read(bytes.get(), uint64_t(length)) : 0;
  Stream* memory = openMemoryStream(bytes.get(), got, true);
  if (isNullStream(memory)) return fail("Out of memory.");
  bytes.release();
  return readGameSetupFrom(memory, gameFolder, errorText);
}

std::unique_ptr<GameSetup> readGameSetupFrom(Stream* memory, const std::string& gameFolder, std::string* errorText) {
  auto fail = [&](const char* text) {
    if (errorText) *errorText = text;
    return std::unique_ptr<GameSetup>();
  };
  BinaryInput in;
  in.adopt(memory);
  std::unique_ptr<GameSetup> setup(new (std::nothrow) GameSetup);
  if (!setup) return fail("Out of memory.");
  setup->gameFolder = gameFolder;
  if (readSetupBody(in, *setup) == SetupRead::Corrupt) {
    destroyGameSetup(*setup);
    return fail("Data corruption.");
  }
  if (errorText) errorText->clear();
  return setup;
}

std::vector<std::string> setupLanguageList(std::vector<std::string> storedNames) {
  if (storedNames.empty()) storedNames.emplace_back();
  if (storedNames.front().empty()) storedNames.front() = "Base";
  return storedNames;
}

void destroyGameSetup(GameSetup& setup) {
  setup.setupLanguages.clear();
  for (std::string& folder : setup.kindFolders) folder.clear();
  setup.resourceNameList.clear();
  // Save-data jobs hold pointers into the schemas: queued saves and deletes finish
  // before the schemas go.
  drainDataJobs();
  setup.dataSchemas.clear();
  setup.projectTitle.clear();
  setup.projectAuthor.clear();
  setup.projectYear.clear();
  setup.projectVersion.clear();
  setup.gameFolder.clear();
  setup.startScript.clear();
}

}  // namespace qv
