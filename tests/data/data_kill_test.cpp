// A process killed in the middle of saving never loses the last good save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "data/data_file.h"
#include "io/io_test_support.h"
#include "support/engine_run.h"

namespace {

qv::DataFieldSet killFields() {
  qv::DataFieldSet set;
  set.i64Fields = {{"seed", 0, false}};
  set.stringFields = {{"pages", "", true}};
  return set;
}

// A save big enough (about 2 MB) that a kill often lands inside its writes.
std::string saveBytes(const qv::DataFieldSet& set, int64_t seed) {
  qv::DataValues values;
  values.integers = {seed};
  values.stringLists.emplace_back(64, std::string(32768, char('a' + seed % 26)));
  return qv::encodeDataFile("save", "v1", set, values);
}

// A saver forked from a process that saved before (as the test below forks them) shares
// its parent's memory: a temporary name drawn from inherited state would be the one its
// parent, or its killed sibling, drew and left behind.
TEST(DataFileKills, AForkedProcessDrawsTemporaryNamesOfItsOwn) {
  const std::string before = qv::temporaryFileName("slot.qvs");
  int names[2];
  ASSERT_EQ(pipe(names), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(names[0]);
    const std::string drawn = qv::temporaryFileName("slot.qvs");
    _exit(write(names[1], drawn.data(), drawn.size()) == ssize_t(drawn.size()) ? 0 : 1);
  }
  close(names[1]);
  const std::string mine = qv::temporaryFileName("slot.qvs");
  std::string theirs(mine.size(), '\0');
  const ssize_t got = read(names[0], theirs.data(), theirs.size());
  close(names[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(got, ssize_t(mine.size()));
  EXPECT_NE(mine, theirs) << "the forked process drew its parent's next name";
  EXPECT_NE(before, mine);
}

TEST(DataFileKills, ASaveKilledAtAnyMomentKeepsTheLastGoodSave) {
  qvtest::TempFolder temp;
  const std::string folder = temp.path().string() + "/";
  const qv::DataFieldSet set = killFields();
  qv::DataSchema schema;
  schema.currentVersion = "v1";
  schema.versions["v1"] = set;
  ASSERT_EQ(qv::saveDataFile(qv::systemSaveFiles(), folder, "slot.qvs", saveBytes(set, 0)), qv::DataSuccess);

  std::mt19937 random(20261215);
  int64_t lastGood = 0;
  int caughtBetween = 0;
  for (int round = 0; round < 40; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Save ever newer data and say which save completed, until killed.
      close(acks[0]);
      for (int64_t seed = lastGood + 1; seed < lastGood + 100000; ++seed) {
        if (qv::saveDataFile(qv::systemSaveFiles(), folder, "slot.qvs", saveBytes(set, seed)) != qv::DataSuccess) _exit(3);
        if (write(acks[1], &seed, sizeof seed) != ssize_t(sizeof seed)) _exit(4);
      }
      _exit(0);
    }
    close(acks[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself with " << status;
    int64_t acked = lastGood, seed;
    while (read(acks[0], &seed, sizeof seed) == ssize_t(sizeof seed)) acked = seed;
    close(acks[0]);

    qv::DataValues values;
    qv::DataFileRead read;
    ASSERT_EQ(qv::loadDataFile(qv::systemSaveFiles(), folder, "slot.qvs", "save", schema, values, read), qv::DataSuccess)
        << "round " << round;
    const int64_t found = values.integers.at(0);
    // The last acknowledged save, or the one after it when the kill came between its
    // last rename and the acknowledgement.
    EXPECT_TRUE(found == acked || found == acked + 1) << "round " << round << ": found " << found << ", acked " << acked;
    EXPECT_EQ(values.stringLists.at(0).at(63), std::string(32768, char('a' + found % 26)));
    if (!std::filesystem::exists(temp.path() / "slot.qvs") || found == acked + 1) ++caughtBetween;
    lastGood = std::max(found, acked);
  }
  RecordProperty("killedAfterTheRenames", caughtBetween);
}

}  // namespace
