// Data files: the layout, the reader's verdicts, and the backup kept through every
// failure a save can meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "io/io_test_support.h"
#include "support/engine_run.h"
#include "support/log_capture.h"

namespace {
namespace fs = std::filesystem;
using qvtest::hexBytes;
using qvtest::toHex;

qv::DataSchema oneVersionSchema(const std::string& version, const qv::DataFieldSet& set) {
  qv::DataSchema schema;
  schema.currentVersion = version;
  schema.versions[version] = set;
  return schema;
}

// A field set with every kind, one single and one list field each, and a table field.
qv::DataFieldSet everyKind() {
  qv::DataFieldSet set;
  set.boolFields = {{"b", false, false}, {"bl", false, true}};
  set.u8Fields = {{"u", 0, false}, {"ul", 0, true}};
  set.i16Fields = {{"s", 0, false}, {"sl", 0, true}};
  set.i32Fields = {{"i", 0, false}, {"il", 0, true}};
  set.i64Fields = {{"l", 0, false}, {"ll", 0, true}};
  set.f32Fields = {{"f", 0, false}, {"fl", 0, true}};
  set.f64Fields = {{"d", 0, false}, {"dl", 0, true}};
  set.stringFields = {{"t", "", false}, {"tl", "", true}};
  set.tableFields = {{"bag"}};
  return set;
}

qv::DataValues everyKindValues(int64_t seed) {
  qv::DataValues v;
  v.bools = {true};
  v.boolLists = {{true, false, true}};
  v.integers = {300 + seed, -2, -70000, int64_t(1) << 40};  // u8 300 keeps its low 8 bits
  v.integerLists = {{1, 255}, {-32768, 32767}, {seed}, {}};
  v.numbers = {0.1, 1.0 / 3.0};
  v.numberLists = {{1.5}, {-0.0, 1e300}};
  v.strings = {"hello " + std::to_string(seed)};
  v.stringLists = {{"a", "", "ccc"}};
  v.tables.resize(1);
  v.tables[0].namedIntegers.push_back({"hp", seed});
  return v;
}

TEST(DataFiles, BoolsShareBytesUntilACountEndsTheRun) {
  qv::DataFieldSet set;
  set.boolFields = {{"a", false, false}, {"list", false, true}, {"z", false, false}};
  qv::DataValues values;
  values.bools = {true, true};
  values.boolLists = {{true, false, true}};
  const std::string bytes = qv::encodeDataFile("s", "v", set, values);
  EXPECT_EQ(toHex(bytes), "01 00 73 01 00 76 01 03 00 0d 00 00");
}

TEST(DataFiles, EveryKindRoundTripsNarrowedToItsWidth) {
  const qv::DataFieldSet set = everyKind();
  const qv::DataSchema schema = oneVersionSchema("v1", set);
  const std::string bytes = qv::encodeDataFile("save", "v1", set, everyKindValues(0));
  // The save measures a file before it makes one (its buffer, the limit check): the
  // measure must be the bytes, the bit bytes and the records included.
  EXPECT_EQ(qv::encodedDataFileSize("save", "v1", set, everyKindValues(0)), bytes.size());
  qv::DataValues back;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(bytes, "save", schema, back, read), qv::DataSuccess);
  EXPECT_EQ(read.version, "v1");
  EXPECT_EQ(read.fieldSet, &schema.versions.at("v1"));

  qv::DataValues expected = everyKindValues(0);
  expected.integers[0] = 300 & 255;
  expected.integers[1] = -2;
  expected.integers[2] = int32_t(-70000);
  expected.numbers[0] = double(0.1f);
  EXPECT_EQ(back, expected);
}

TEST(DataFiles, TheReaderNamesWhatIsWrong) {
  qv::DataFieldSet set = everyKind();
  qv::DataSchema schema = oneVersionSchema("v2", set);
  schema.versions["v1"] = qv::DataFieldSet();
  const std::string good = qv::encodeDataFile("save", "v2", set, everyKindValues(1));
  qv::DataFieldSet twoTables = set;
  twoTables.tableFields.push_back({"extra"});
  struct Case {
    std::string bytes;
    qv::DataResult result;
    const char* what;
  };
  const Case cases[] = {
      {good, qv::DataSuccess, "the file as written"},
      {qv::encodeDataFile("other", "v2", set, everyKindValues(1)), qv::DataCorrupt, "another schema's name"},
      {qv::encodeDataFile("save", "v9", set, everyKindValues(1)), qv::DataBadVersion, "a version the schema lacks"},
      {qv::encodeDataFile("save", "v1", qv::DataFieldSet(), {}), qv::DataSuccess, "an older version still listed"},
      {good + "x", qv::DataCorrupt, "one byte appended"},
      {qv::encodeDataFile("save", "v2", twoTables, everyKindValues(1)), qv::DataCorrupt, "a table count the version lacks"},
      {"", qv::DataCorrupt, "an empty file"},
  };
  for (const Case& c : cases) {
    qv::DataValues values;
    qv::DataFileRead read;
    EXPECT_EQ(qv::decodeDataFile(c.bytes, "save", schema, values, read), c.result) << c.what;
  }
  for (size_t length = 0; length < good.size(); ++length) {
    qv::DataValues values;
    qv::DataFileRead read;
    EXPECT_EQ(qv::decodeDataFile(good.substr(0, length), "save", schema, values, read), qv::DataCorrupt)
        << "cut at " << length;
  }
}

// A string past the 16-bit length is cut at a character's start (a 70,000-byte string of
// "é" kept its first 65,535 bytes, ending in half a character), and the warning says which
// value of which save was cut, and by how much.
TEST(DataFiles, LongStringsAreClippedAtACharacterWithAWarningThatNamesThem) {
  qv::DataFieldSet set;
  set.stringFields = {{"plain", "", false}, {"name", "", false}, {"lines", "", true}};
  std::string accents;
  for (int i = 0; i < 35000; ++i) accents += "\xc3\xa9";
  qv::DataValues values;
  values.strings = {std::string(70000, 'q'), accents};
  values.stringLists = {{"short", accents}};
  qvtest::LogCapture log;
  const std::string bytes = qv::encodeDataFile("s", "v", set, values, "/saves/slot.qvs");
  // Once each: the pass that measures the file says nothing.
  EXPECT_EQ(log.text(),
            "WARNING: Clipping string field 'plain' of '/saves/slot.qvs': 70000 bytes, the first 65535 kept\n"
            "WARNING: Clipping string field 'name' of '/saves/slot.qvs': 70000 bytes, the first 65534 kept\n"
            "WARNING: Clipping string field 'lines' (item 2) of '/saves/slot.qvs': 70000 bytes, the first 65534 kept\n");
  qv::DataValues back;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(bytes, "s", oneVersionSchema("v", set), back, read), qv::DataSuccess);
  EXPECT_EQ(back.strings[0], std::string(65535, 'q'));
  EXPECT_EQ(back.strings[1], accents.substr(0, 65534));
  ASSERT_EQ(back.stringLists[0].size(), 2u);
  EXPECT_EQ(back.stringLists[0][0], "short");
  EXPECT_EQ(back.stringLists[0][1], accents.substr(0, 65534));
}

// A stored string ends at its first zero byte (the conversion of a save cuts it there,
// and says so): one that holds a zero byte all the same reads back cut there, keys and
// values of table fields, nested ones included, alike, and the file still reads.
TEST(DataFiles, AStoredStringWithAZeroByteReadsBackCutThere) {
  qv::DataFieldSet set;
  set.stringFields = {{"plain", "", false}, {"cells", "", false}, {"rows", "", true}};
  set.tableFields = {{"clean"}, {"map"}, {"deep"}};
  const std::string packed("\x01\x00\x02\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00", 16);
  qv::DataValues values;
  values.strings = {"no zero", packed};
  values.stringLists = {{"fine", std::string("a\0b", 3), std::string("\0c", 2)}};
  values.tables.resize(3);
  values.tables[0].namedStrings.push_back({"name", "hero"});
  values.tables[1].namedStrings.push_back({"cells", std::string("xy\0z", 4)});
  values.tables[1].indexedStrings.push_back({1, std::string("\0", 1)});
  values.tables[2].namedRecords.push_back({"inner", {}});
  values.tables[2].namedRecords[0].value.namedIntegers.push_back({std::string("hp\0x", 4), 7});
  const std::string bytes = qv::encodeDataFile("s", "v", set, values, "/saves/map.qvs");

  qv::DataValues back;
  qv::DataFileRead read;
  ASSERT_EQ(qv::decodeDataFile(bytes, "s", oneVersionSchema("v", set), back, read), qv::DataSuccess);
  EXPECT_EQ(back.strings, (std::vector<std::string>{"no zero", "\x01"}));
  EXPECT_EQ(back.stringLists.at(0), (std::vector<std::string>{"fine", "a", ""}));
  ASSERT_EQ(back.tables.size(), 3u);
  EXPECT_EQ(back.tables[1].namedStrings.at(0).value, "xy");
  EXPECT_EQ(back.tables[1].indexedStrings.at(0).value, "");
  EXPECT_EQ(back.tables[2].namedRecords.at(0).value.namedIntegers.at(0).name, "hp");
}

TEST(DataFiles, DataNamesStayInsideTheSaveFolder) {
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"slot 1", true},
      {"..", true},  // the file "...qvs", in the folder
      {"a\x7f", true},
      {std::string(qv::maxDataNameLength, 'n'), true},
      {std::string(qv::maxDataNameLength + 1, 'n'), false},
      {" slot", false},
      {"slot\t", false},
      {"../escape", false},
      {"/etc/passwd", false},
      {"a\\b", false},
      {"c:", false},
      {"caf\xc3\xa9", false},
      {"bell\x07", false},
      {"a*b", false},
      {"x=1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::isValidDataName(c.name), c.valid) << '"' << c.name << '"';

  // The longest name's backup, lock and temporary file fit a file name.
  qvtest::TempFolder folder;
  const std::string name = qv::dataFileName(std::string(qv::maxDataNameLength, 'n'));
  EXPECT_EQ(qv::saveDataFile(qv::systemSaveFiles(), folder.path().string() + "/", name, "bytes"), qv::DataSuccess);
  EXPECT_EQ(qv::saveDataFile(qv::systemSaveFiles(), folder.path().string() + "/", name, "again"), qv::DataSuccess);
  EXPECT_TRUE(fs::exists(folder.path() / qv::backupFileName(name)));
}

// The real file system, with one chosen operation failing: the n-th counted call
// returns `error` (a write takes half its bytes first, as a disk filling up does).
class FailingFiles : public qv::SaveFiles {
 public:
  int failAt = -1;
  int error = EIO;
  int calls = 0;

  int create(const std::string& path, int& handle) override {
    return fail() ? error : SaveFiles::create(path, handle);
  }
  int write(int handle, const void* data, size_t size) override {
    if (!fail()) return SaveFiles::write(handle, data, size);
    SaveFiles::write(handle, data, size / 2);
    return error;
  }
  int sync(int handle) override { return fail() ? error : SaveFiles::sync(handle); }
  int close(int handle) override {
    int closed = SaveFiles::close(handle);
    return fail() ? error : closed;
  }
  int rename(const std::string& from, const std::string& to, bool replace) override {
    return fail() ? error : SaveFiles::rename(from, to, replace);
  }
  int syncFolder(const std::string& folder) override { return fail() ? error : SaveFiles::syncFolder(folder); }
  int readAll(const std::string& path, std::string& bytes, uint64_t maxBytes, const std::atomic<bool>* stop) override {
    return fail() ? error : SaveFiles::readAll(path, bytes, maxBytes, stop);
  }

 private:
  bool fail() { return calls++ == failAt; }
};

struct SaveFolder {
  qvtest::TempFolder temp;
  std::string path = temp.path().string() + "/";
  const qv::DataFieldSet set = everyKind();
  const qv::DataSchema schema = oneVersionSchema("v1", set);

  std::string bytesOf(int64_t seed) const { return qv::encodeDataFile("save", "v1", set, everyKindValues(seed)); }
  qv::DataResult save(qv::SaveFiles& files, int64_t seed) { return qv::saveDataFile(files, path, "slot.qvs", bytesOf(seed)); }
  // The seed of the save a load finds, or -1 when it finds none.
  int64_t load(qv::SaveFiles& files, qv::DataResult* result = nullptr) {
    qv::DataValues values;
    qv::DataFileRead read;
    qv::DataResult got = qv::loadDataFile(files, path, "slot.qvs", "save", schema, values, read);
    if (result) *result = got;
    if (got != qv::DataSuccess) return -1;
    return values.tables.at(0).namedIntegers.at(0).value;
  }
  bool has(const std::string& name) const { return fs::exists(temp.path() / name); }
  // Files besides the current one and the backup: temporary and lock files left over.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temp.path()))
      if (entry.path().filename() != "slot.qvs" && entry.path().filename() != "slot.qvsb")
        found.push_back(entry.path().filename().string());
    return found;
  }
  std::string contents(const std::string& name) const { return has(name) ? qvtest::readFile(temp.path() / name) : ""; }
};

TEST(DataFiles, SavesRotateTheBackupAndLoadsRestoreAMissingOrCorruptFile) {
  SaveFolder folder;
  qv::SaveFiles& files = qv::systemSaveFiles();
  ASSERT_EQ(folder.save(files, 1), qv::DataSuccess);
  EXPECT_TRUE(folder.has("slot.qvs"));
  EXPECT_FALSE(folder.has("slot.qvsb")) << "the first save has no backup";
  ASSERT_EQ(folder.save(files, 2), qv::DataSuccess);
  EXPECT_EQ(folder.contents("slot.qvsb"), folder.bytesOf(1));
  EXPECT_EQ(folder.load(files), 2);

  // A current file from a newer game: the backup's data comes back and both files stay,
  // since replacing it would lose the newer save.
  const std::string newer = qv::encodeDataFile("save", "v9", folder.set, {});
  qvtest::writeFile(folder.temp.path() / "slot.qvs", newer);
  EXPECT_EQ(folder.load(files), 1);
  EXPECT_EQ(folder.contents("slot.qvs"), newer);
  EXPECT_EQ(folder.contents("slot.qvsb"), folder.bytesOf(1));
  // A corrupt one: the backup replaces it in one step, and one line names both files (the
  // player's latest progress is gone, and the log says where it went).
  {
    qvtest::LogCapture log;
    qvtest::writeFile(folder.temp.path() / "slot.qvs", "junk");
    EXPECT_EQ(folder.load(files), 1);
    EXPECT_EQ(folder.contents("slot.qvs"), folder.bytesOf(1));
    EXPECT_FALSE(folder.has("slot.qvsb"));
    const std::string saves = folder.temp.path().string() + "/";
    EXPECT_EQ(log.text(), "WARNING: The save '" + saves + "slot.qvs' is damaged: its backup '" + saves +
                              "slot.qvsb', the save before it, was loaded and put in its place\n");
    ASSERT_EQ(folder.save(files, 1), qv::DataSuccess);  // a backup again, for what follows
  }
  // A current file that cannot be read for now: nothing is deleted either.
  qvtest::writeFile(folder.temp.path() / "slot.qvs", folder.bytesOf(2));
  FailingFiles unreadable;
  unreadable.failAt = 0;
  unreadable.error = EACCES;
  EXPECT_EQ(folder.load(unreadable), 1);
  EXPECT_EQ(folder.contents("slot.qvs"), folder.bytesOf(2));
  EXPECT_TRUE(folder.has("slot.qvsb"));

  // No current file: the backup is restored under the current name.
  fs::remove(folder.temp.path() / "slot.qvs");
  EXPECT_EQ(folder.load(files), 1);
  EXPECT_EQ(folder.contents("slot.qvs"), folder.bytesOf(1));
  EXPECT_FALSE(folder.has("slot.qvsb"));

  // What a load reports when neither file helps.
  qv::DataResult result;
  qvtest::writeFile(folder.temp.path() / "slot.qvs", qv::encodeDataFile("save", "v9", folder.set, {}));
  EXPECT_EQ(folder.load(files, &result), -1);
  EXPECT_EQ(result, qv::DataBadVersion);
  qvtest::writeFile(folder.temp.path() / "slot.qvs", "junk");
  folder.load(files, &result);
  EXPECT_EQ(result, qv::DataCorrupt);
  fs::remove(folder.temp.path() / "slot.qvs");
  qvtest::writeFile(folder.temp.path() / "slot.qvsb", "junk");
  folder.load(files, &result);
  EXPECT_EQ(result, qv::DataCorrupt) << "a missing file and a corrupt backup";
  fs::remove(folder.temp.path() / "slot.qvsb");
  folder.load(files, &result);
  EXPECT_EQ(result, qv::DataMissing);
}

TEST(DataFiles, AFailureAtAnyStepOfASaveKeepsTheLastGoodSave) {
  // Count the steps of one save, then fail each in turn, with both errors a full or a
  // failing disk gives.
  int steps = 0;
  {
    SaveFolder folder;
    FailingFiles counting;
    ASSERT_EQ(folder.save(counting, 1), qv::DataSuccess);
    ASSERT_EQ(folder.save(counting, 2), qv::DataSuccess);
    counting.calls = 0;
    ASSERT_EQ(folder.save(counting, 3), qv::DataSuccess);
    steps = counting.calls;
  }
  ASSERT_GE(steps, 7);  // create, write, sync, close, two renames, the folder's sync
  for (int error : {ENOSPC, EIO}) {
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + ", error " + std::to_string(error));
      SaveFolder folder;
      qv::SaveFiles& real = qv::systemSaveFiles();
      ASSERT_EQ(folder.save(real, 1), qv::DataSuccess);
      ASSERT_EQ(folder.save(real, 2), qv::DataSuccess);
      FailingFiles failing;
      failing.failAt = step;
      failing.error = error;
      qvtest::LogCapture log;
      EXPECT_EQ(folder.save(failing, 3), qv::DataMissing) << "a failed save is not reported as success";
      EXPECT_EQ(folder.strays(), std::vector<std::string>()) << "the temporary and the lock file are removed";
      // The log names the step that failed, in the engine's wording for file failures;
      // the temporary file's name is the save's own, with a random part.
      const std::string reason = std::strerror(error);
      const std::string temporary = ".slot.qvs.";
      const std::string expected[][2] = {
          {temporary, ".qvst: " + reason},
          {"Could not write '" + folder.path + temporary, ".qvst': " + reason},
          {"Could not flush '" + folder.path + temporary, ".qvst': " + reason},
          {"Could not close '" + folder.path + temporary, ".qvst': " + reason},
          {"Could not move '" + folder.path + "slot.qvs' to '" + folder.path + "slot.qvsb'", "': " + reason},
          {"Could not move '" + folder.path + temporary, ".qvst' to '" + folder.path + "slot.qvs': " + reason},
          {"Could not flush '" + folder.path + "': " + reason, ""},
      };
      if (steps == 7) {
        const std::string text = log.text();
        const size_t at = text.find(expected[step][0]);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_TRUE(text.substr(at, text.find('\n', at) - at).ends_with(expected[step][1])) << text;
      }
      const int64_t found = folder.load(real);
      if (step == steps - 1) {
        EXPECT_EQ(found, 3) << "only the folder's sync failed: the new save is in place";
      } else {
        EXPECT_EQ(found, 2) << "the last good save";
      }
      // Once the last good save is the current file again, the next save works as ever.
      ASSERT_EQ(folder.save(real, 4), qv::DataSuccess);
      EXPECT_EQ(folder.load(real), 4);
    }
  }
}

TEST(DataFiles, ASaveFolderRemovedWhileTheGameRunsIsMadeAgain) {
  SaveFolder folder;
  fs::remove_all(folder.temp.path());
  EXPECT_EQ(folder.save(qv::systemSaveFiles(), 1), qv::DataSuccess);
  EXPECT_EQ(folder.load(qv::systemSaveFiles()), 1);
}

TEST(DataFiles, DeletesRemoveTheFileAndItsBackup) {
  SaveFolder folder;
  qv::SaveFiles& files = qv::systemSaveFiles();
  EXPECT_EQ(qv::deleteDataFile(files, folder.path, "slot.qvs"), qv::DataSuccess) << "nothing to delete";
  folder.save(files, 1);
  folder.save(files, 2);
  EXPECT_EQ(qv::deleteDataFile(files, folder.path, "slot.qvs"), qv::DataSuccess);
  EXPECT_TRUE(fs::is_empty(folder.temp.path()));
}

}  // namespace
