// The Lore file: read with every count, offset, index and string checked against the
// pool, keyed by the game's languages, and loaded with its groups and voices linked.
#include "text/lore_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/binary_coding.h"
#include "io/stream.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "support/engine_run.h"
#include "text/languages.h"
#include "text/lore_writer.h"

namespace {

// Pool strings at known offsets, then a four-byte entry stream, then the start table for
// two languages and two labels.
struct GoodLore {
  // Left open to the tests: the broken-limit cases change one field here before bytes() writes the
  // file.
  qv::LoreFileParts parts;
  GoodLore() {
    std::string& pool = parts.pool;
    auto add = [&pool](const std::string& text) {
      int32_t at = int32_t(pool.size());
      pool += text;
      pool += '\0';
      return at;
    };
    // Each add returns where its string begins, so these land at 0, 5, 10 and 19, "line1" at 25
    // and "type" below at 31, which makes the pool 36 bytes long before the stream.
    const int32_t talk = add("talk"), key = add("face"), image = add("hero.png"), font = add("serif");
    const int32_t voice = add("line1");
    parts.groups = {{talk, 2, {{key, image, false}, {add("type"), font, true}}}};
    parts.labels = {"start", "end"};
    parts.voiceNameOffsets = {voice};
    parts.streamStart = uint32_t(pool.size());
    // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
    // The stream covers pool bytes 36 to 40.
    pool += std::string("\x06\x00\x00\xff", 4);
    parts.streamEnd = uint32_t(pool.size());
    // One row per language: the prologue, label 1, label 2. Label 2 is at 3 in the first language
    // and -1 in the second. The closing -1 also leaves 0xff as the pool's last byte, which the
    // case of a string without its NUL depends on.
    for (int32_t position : {0, 0, 3, 0, 0, -1}) pool.append(reinterpret_cast<const char*>(&position), 4);
  }
  // The writer has to accept broken parts as well, so that a refusal in the tests comes from the
  // reader. EXPECT is used because ASSERT cannot return from a function that has a result.
  std::string bytes() const {
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    EXPECT_TRUE(qv::writeLoreFile(out, parts));
    return writer->text();
  }
};

// Null means the file was refused. The language count is not taken from the file: the caller gives
// it, and it sets how many rows the start table must have.
std::unique_ptr<qv::LoreData> read(const std::string& bytes, uint32_t languages = 2) {
  qv::BinaryStream in(new qv::MemoryReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
  return qv::readLoreFile(in, languages);
}

TEST(LoreFile, AGoodFileReadsBackWhole) {
  std::unique_ptr<qv::LoreData> lore = read(GoodLore().bytes());
  ASSERT_TRUE(lore);
  // Labels are numbered from 1 in file order, since column 0 of each row is the prologue.
  EXPECT_EQ(lore->labels, (std::map<std::string, uint16_t>{{"start", 1}, {"end", 2}}));
  ASSERT_EQ(lore->groups.size(), 1u);
  EXPECT_STREQ(lore->poolString(lore->groups[0].nameOffset), "talk");
  ASSERT_EQ(lore->items.size(), 2u);
  EXPECT_STREQ(lore->poolString(lore->items[0].nameOffset), "hero.png");
  EXPECT_FALSE(lore->items[0].fileOnly);
  EXPECT_TRUE(lore->items[1].fileOnly);
  // The kind index is written once for the group, and reading copies it to the group's items.
  EXPECT_EQ(lore->items[1].kindIndex, 2);
  EXPECT_EQ(lore->entryStreamSize, 4u);
  EXPECT_EQ(lore->entryStream[0], 6);
  EXPECT_EQ(lore->startPosition(0, 2), 3);
  EXPECT_EQ(lore->startPosition(1, 2), -1);

  // No groups, voices or labels: the pool still holds the stream and one entry a language.
  qv::LoreFileParts bare;
  // One stream byte, then a single int32 of 0: with no labels, a language's row is just its
  // prologue.
  bare.pool = std::string("\x0e\0\0\0\0", 5);
  bare.streamEnd = 1;
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  ASSERT_TRUE(qv::writeLoreFile(out, bare));
  std::unique_ptr<qv::LoreData> empty = read(writer->text(), 1);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->labels.empty());
  EXPECT_EQ(empty->startPosition(0, 0), 0);
}

// One corrupt file per check: each is refused as a whole.
TEST(LoreFile, EachBrokenLimitRefusesTheFile) {
  struct Case {
    const char* what;
    std::function<void(qv::LoreFileParts&)> breakIt;
    uint32_t languages = 2;
  };
  // The offsets are worked out from the finished 64-byte pool, so 64 is the first one outside it.
  // With three languages the table needs 3 * 3 * 4 = 36 bytes, but only 24 follow the stream.
  const std::vector<Case> cases = {
      {"a group name outside the pool", [](auto& p) { p.groups[0].nameOffset = int32_t(p.pool.size()); }},
      {"a negative offset", [](auto& p) { p.groups[0].items[0].keyOffset = -1; }},
      {"a string without its NUL", [](auto& p) { p.voiceNameOffsets[0] = int32_t(p.pool.size()) - 1; }},
      {"a kind index of 9", [](auto& p) { p.groups[0].kindIndex = 9; }},
      {"an item name outside the pool", [](auto& p) { p.groups[0].items[1].nameOffset = 1 << 20; }},
      {"the stream starting after its end", [](auto& p) { p.streamStart = p.streamEnd + 1; }},
      {"the stream ending outside the pool", [](auto& p) { p.streamEnd = uint32_t(p.pool.size()) + 1; }},
      {"a table too large for the pool", [](auto&) {}, 3},
  };
  // A fresh GoodLore each time, so a refusal can only come from the one change made to it.
  for (const Case& c : cases) {
    GoodLore lore;
    c.breakIt(lore.parts);
    EXPECT_FALSE(read(lore.bytes(), c.languages)) << c.what;
  }
  // Counts the writer cannot get wrong, patched into the header after the pool block.
  struct Patch {
    const char* what;
    size_t field;  // from the block's end: voices +0, groups +2, labels +3, items +5
    uint16_t value;
  };
  // The group lists two items, so an item count of 1 is too small. With 65535 labels the table
  // would take 2 * 65536 * 4 bytes.
  const Patch patches[] = {
      {"a group holding more items than the item count", 5, 1},
      {"65535 labels", 3, 65535},
  };
  for (const Patch& patch : patches) {
    GoodLore lore;
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream block(writer);
    // Writes the same pool on its own just to measure its compressed size, which is where the
    // counts begin in the whole file. The mask, shift and flag must match those writeLoreFile
    // uses, or the patch hits other bytes.
    ASSERT_TRUE(qv::writeCompressedBlock(block, lore.parts.pool, qv::loreBlockMask, qv::loreBlockShift, true));
    std::string bytes = lore.bytes();
    std::memcpy(&bytes[writer->text().size() + patch.field], &patch.value, 2);
    EXPECT_FALSE(read(bytes)) << patch.what;
  }
  // A file cut short anywhere.
  const std::string bytes = GoodLore().bytes();
  // Covers each proper prefix, from the empty file to one missing only its last byte.
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(read(bytes.substr(0, cut))) << "cut at " << cut;
}

TEST(LoreFile, TheKeyIsTheLanguagesTheSaltAndTheName) {
  qv::setGameLanguages({"Base", "fr"});
  // Each language is followed by "=", then come the salt and the name, so changing the language
  // list changes the key.
  EXPECT_EQ(qv::loreFileName("lore/intro", nullptr), "Base=fr=" + std::string(qv::loreKeySalt) + "lore/intro");
  EXPECT_EQ(qv::loreKeySalt.size(), 14u);
  qv::setGameLanguages({});
}

// Loading links the resource items (not the file-only ones) and the voices, which stream.
TEST(LoreFileThreaded, LoadingLinksItsResourcesAndVoices) {
  qvtest::TempFolder folder;
  // Set before the key is made, because the languages are part of it. Two of them match the two
  // rows GoodLore writes.
  qv::setGameLanguages({"en", "de"});
  const std::string key = qv::hashResourceKey(qv::loreFileName("intro", nullptr));
  qvtest::writeFile(folder.path() / key, GoodLore().bytes());
  ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
  qv::startResourceLoaders(1);
  qv::Resource* intro = qv::findOrCreateResource("Lore", "intro");
  // Called directly on the test's thread, so the result can be checked without waiting for a
  // loader.
  auto* lore = static_cast<qv::LoreData*>(qv::loadLore(key, intro));
  ASSERT_NE(lore, nullptr);
  qv::Resource* hero = qv::findOrCreateResource("Image", "hero.png");
  // Looking up a kind and name again gives the same record, so comparing pointers shows what was
  // linked. A file-only item still gets its record, but is left out of the dependencies checked
  // below.
  qv::Resource* serif = qv::findOrCreateResource("Image", "serif");
  qv::Resource* voice = qv::findOrCreateResource("Audio", "line1{\"stream\":true}");
  EXPECT_EQ(lore->items[0].resource, hero);
  EXPECT_EQ(lore->items[1].resource, serif);
  ASSERT_EQ(lore->voiceClips.size(), 1u);
  EXPECT_EQ(lore->voiceClips[0], voice);
  {
    // Dependencies are shared with the loader threads, so they are read under the mutex.
    std::lock_guard lock(qv::resourceMutex);
    EXPECT_EQ(intro->dependencies, (std::set<qv::Resource*>{hero, voice}));
  }
  EXPECT_EQ(qv::loadLore("no such file", intro), nullptr);
  // Freed while the resource system still runs, as the Lore points at its records. Freeing null is
  // allowed.
  qv::freeLore(lore);
  qv::freeLore(nullptr);
  qv::stopResourceSystem();
  qv::unmountGameSources();
  qv::setGameLanguages({});
}

}  // namespace
