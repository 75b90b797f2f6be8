#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/out_of_memory.h"
#include "support/log_capture.h"

namespace {

using qvtest::LogCapture;

struct FormatCase {
  std::string message;
  std::string expected;
};

TEST(Log, FormatsTagColonAndLineBreak) {
  const std::vector<FormatCase> cases = {
      {"plain text", "WARNING: plain text\n"},
      // A text that begins with a tag keeps it alone; any other colon is no tag.
      {"WARNING: worded whole", "WARNING: worded whole\n"},
      {"ERROR: another level's", "ERROR: another level's\n"},
      {"[main]:12: attempt to index a nil value", "WARNING: [main]:12: attempt to index a nil value\n"},
      {"Could not save '/x/slot.qvs': cannot make '/x/slot.qvsl': Permission denied",
       "WARNING: Could not save '/x/slot.qvs': cannot make '/x/slot.qvsl': Permission denied\n"},
      {"key: value", "WARNING: key: value\n"},
      {"WARNING without its colon", "WARNING: WARNING without its colon\n"},
      {"first\nsecond: x", "WARNING: first\nsecond: x\n"},
      {"ends with break\n", "WARNING: ends with break\n"},
      {"ends with return\r", "WARNING: ends with return\r"},
      {"", "WARNING: \n"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    qv::logWarning(c.message);
    EXPECT_EQ(capture.text(), c.expected) << "message: " << c.message;
  }
}

TEST(Log, EmptyViewWithoutStorage) {
  LogCapture capture;
  qv::logWarning(std::string_view());
  EXPECT_EQ(capture.text(), "WARNING: \n");
}

TEST(Log, TagsOfTheThreeLevels) {
  LogCapture capture;
  qv::logNote("n");
  qv::logWarning("w");
  qv::logError("e");
  EXPECT_EQ(capture.text(), "NOTE: n\nWARNING: w\nERROR: e\n");
}

TEST(Log, KeepsBytesAfterEmbeddedNul) {
  LogCapture capture;
  qv::logError(std::string_view("a\0b", 3));
  EXPECT_EQ(capture.text(), std::string("ERROR: a\0b\n", 11));
}

TEST(Log, CutsLongMessagesWithANoteOfTheRest) {
  const std::string accent = "\xc3\xa9";  // two bytes of one character
  const std::string euro = "\xe2\x82\xac";  // three
  const std::string face = "\xf0\x9f\x98\x80";  // four
  const std::vector<FormatCase> cases = {
      {std::string(4096, 'x'), "WARNING: " + std::string(4096, 'x') + "\n"},
      {std::string(4097, 'x'), "WARNING: " + std::string(4096, 'x') + " [... 1 more byte cut]\n"},
      {std::string(100000, 'x'), "WARNING: " + std::string(4096, 'x') + " [... 95904 more bytes cut]\n"},
      // The character across the limit goes whole, whatever its length.
      {std::string(4095, 'x') + accent + "yz", "WARNING: " + std::string(4095, 'x') + " [... 4 more bytes cut]\n"},
      {std::string(4094, 'x') + euro + "z", "WARNING: " + std::string(4094, 'x') + " [... 4 more bytes cut]\n"},
      {std::string(4095, 'x') + euro, "WARNING: " + std::string(4095, 'x') + " [... 3 more bytes cut]\n"},
      {std::string(4093, 'x') + face + "z", "WARNING: " + std::string(4093, 'x') + " [... 5 more bytes cut]\n"},
      {std::string(4094, 'x') + face, "WARNING: " + std::string(4094, 'x') + " [... 4 more bytes cut]\n"},
      // A character that ends at the limit stays.
      {std::string(4092, 'x') + face + "z", "WARNING: " + std::string(4092, 'x') + face + " [... 1 more byte cut]\n"},
      // Not UTF-8 at all: no more than three bytes go back, the rest of the 4 KB stays.
      {"head " + std::string(5000, '\x80'),
       "WARNING: head " + std::string(4088, '\x80') + " [... 912 more bytes cut]\n"},
      // A line break before the cut is kept; the tag rule reads the kept text.
      {"where: " + std::string(5000, 'x') + "\n", "WARNING: where: " + std::string(4089, 'x') + " [... 911 more bytes cut]\n"},
      // A message's own closing break ends the line and is no text to cut.
      {std::string(4096, 'x') + "\n", "WARNING: " + std::string(4096, 'x') + "\n"},
      {std::string(4096, 'x') + "\r\n", "WARNING: " + std::string(4096, 'x') + "\r\n"},
      {std::string(4097, 'x') + "\n", "WARNING: " + std::string(4096, 'x') + " [... 1 more byte cut]\n"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    qv::logWarning(c.message);
    EXPECT_EQ(capture.text(), c.expected) << "message of " << c.message.size() << " bytes";
  }
  // A cut message repeated is still suppressed as a repeat.
  LogCapture capture;
  const std::string flood(20000, 'r');
  for (int i = 0; i < 3; ++i) qv::logWarning(flood);
  EXPECT_EQ(capture.text(), "WARNING: " + std::string(4096, 'r') + " [... 15904 more bytes cut]\n(Suppressed a repeated message)\n");
}

// Two long messages that differ only past the cut (one error raised at two places of a
// deep chain) are two messages: each prints, and each is then suppressed as its own repeat.
TEST(Log, LongMessagesThatDifferOnlyPastTheCutAreNotRepeats) {
  LogCapture capture;
  const std::string head(5000, 'c');
  for (int i = 0; i < 2; ++i) {
    qv::logWarning(head + " at [a]:1");
    qv::logWarning(head + " at [b]:2");
  }
  const std::string line = "WARNING: " + std::string(4096, 'c') + " [... 913 more bytes cut]\n";
  EXPECT_EQ(capture.text(), line + line + "(Suppressed a repeated message)\n(Suppressed a repeated message)\n");
}

// Every line the engine writes is cut, the plain ones too: a script's print of a 131 KB
// error went out whole.
TEST(Log, PlainLinesAreCutAsMessagesAre) {
  LogCapture capture;
  qv::printLine(std::string(4094, 'p') + "\xe2\x82\xac" + std::string(130000, 'q'));
  qv::printLine(std::string(4096, 's') + "\n");
  EXPECT_EQ(capture.text(), std::string(4094, 'p') + " [... 130003 more bytes cut]\n" + std::string(4096, 's') + "\n");
}

TEST(Log, SuppressesRepeatsWithinAFrame) {
  LogCapture capture;
  for (int i = 0; i < 5; ++i) qv::logWarning("again");
  EXPECT_EQ(capture.text(), "WARNING: again\n(Suppressed a repeated message)\n");
}

TEST(Log, RepeatMemorySpansOneRotation) {
  {
    LogCapture capture;  // frames N, N+1, N+2, N+3
    for (int frame = 0; frame < 4; ++frame) {
      qv::logWarning("every frame");
      qv::rotateLogRepeats();
    }
    EXPECT_EQ(capture.text(), "WARNING: every frame\n(Suppressed a repeated message)\n");
  }
  {
    LogCapture capture;  // frames N and N+2 only: forgotten in between
    qv::logWarning("every other frame");
    qv::rotateLogRepeats();
    qv::rotateLogRepeats();
    qv::logWarning("every other frame");
    EXPECT_EQ(capture.text(), "WARNING: every other frame\nWARNING: every other frame\n");
  }
}

TEST(Log, LevelsShareOneCount) {
  LogCapture capture;
  qv::logWarning("shared");
  qv::logError("shared");
  EXPECT_EQ(capture.text(), "WARNING: shared\n(Suppressed a repeated message)\n");
}

TEST(Log, PrintLineIsPlainAndUncounted) {
  LogCapture capture;
  qv::printLine("banner");
  qv::printLine("banner");
  qv::printLine("\nclosing.");
  qv::printLine("kept\n");
  EXPECT_EQ(capture.text(), "banner\nbanner\n\nclosing.\nkept\n");
}

TEST(LogThreaded, LinesOfManyThreadsNeverInterleave) {
  LogCapture capture;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Distinct texts, so nothing is suppressed.
        std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(40, 'x');
        if (i % 2) qv::printLine(text); else qv::logNote(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string out = capture.text();
  int count = 0;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string line = out.substr(start, end - start);
    if (line.rfind("NOTE: ", 0) == 0) line = line.substr(6);
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - 40), std::string(40, 'x')) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A job that runs out of memory again and again while the line's own memory is short (a
// save retried under a memory cap): the fallback line names the save once, and the first
// line once memory is back says how many more there were, instead of 4,098 bare lines.
TEST(Log, OutOfMemoryLinesWithoutMemoryNameTheirWorkOnceAndAreCountedAfter) {
  LogCapture capture;
  for (int i = 0; i < 4098; ++i) qv::logOutOfMemoryWithoutMemory("saving", "best.qvs");
  EXPECT_EQ(capture.text(), "ERROR: OOM while saving 'best.qvs'\n");
  qv::logOutOfMemory("saving", "best.qvs");
  EXPECT_EQ(capture.text(),
            "ERROR: OOM while saving 'best.qvs'\n"
            "ERROR: OOM: 4097 more lines while memory was short\n"
            "ERROR: OOM while saving 'best.qvs'\n");
  // Memory is back: the next short spell names its work again.
  capture.clear();
  qv::logOutOfMemoryWithoutMemory("loading", std::string(400, 'x'));
  const std::string line = capture.text();
  EXPECT_EQ(line.rfind("ERROR: OOM while loading 'xxx", 0), 0u) << line;
  EXPECT_EQ(line.size(), 257u) << "cut at the fixed buffer's end, with its line break";
}

// The counts and the spells: a single fallback line leaves nothing to count; a spell that
// ended with memory back unseen (no line logged since) is heard again once the quiet while
// has passed, and the count says how many lines were not written. A canonical name's JSON
// settings, written over lines with indents, stay on the error's one line either way.
TEST(Log, OutOfMemoryCountsOnlyUnwrittenLinesAndALaterSpellIsHeard) {
  using namespace std::chrono_literals;
  LogCapture capture;
  qv::logOutOfMemory("loading", "recovered");  // a spell of an earlier test ends
  capture.clear();
  const auto start = std::chrono::steady_clock::now();
  qv::logOutOfMemoryWithoutMemory("saving", "best.qvs", start);
  qv::logOutOfMemory("saving", "best.qvs");
  EXPECT_EQ(capture.text(), "ERROR: OOM while saving 'best.qvs'\nERROR: OOM while saving 'best.qvs'\n");

  capture.clear();
  qv::logOutOfMemoryWithoutMemory("saving", "a.qvs", start);
  qv::logOutOfMemoryWithoutMemory("saving", "b.qvs", start + 1s);
  qv::logOutOfMemoryWithoutMemory("loading", "c.qvs", start + qv::kOutOfMemoryQuiet + 2s);
  qv::logOutOfMemoryWithoutMemory("loading", "d.qvs", start + qv::kOutOfMemoryQuiet + 3s);
  EXPECT_EQ(capture.text(), "ERROR: OOM while saving 'a.qvs'\nERROR: OOM while loading 'c.qvs'\n");
  qv::logOutOfMemory("loading", "Map big{\n\t\"chunk\" : \"3\",\n\t\"renderChunks\" : true\n}");
  EXPECT_EQ(capture.text(),
            "ERROR: OOM while saving 'a.qvs'\nERROR: OOM while loading 'c.qvs'\n"
            "ERROR: OOM: 2 more lines while memory was short\n"
            "ERROR: OOM while loading 'Map big{ \"chunk\" : \"3\", \"renderChunks\" : true }'\n");

  capture.clear();
  qv::logOutOfMemoryWithoutMemory("loading", "Image big{\n\t\"chunk\" : \"12\"\n}", start);
  qv::logOutOfMemoryWithoutMemory("loading", "x", start);
  qv::logOutOfMemory("loading", "y");
  EXPECT_EQ(capture.text(),
            "ERROR: OOM while loading 'Image big{ \"chunk\" : \"12\" }'\n"
            "ERROR: OOM: 1 more line while memory was short\nERROR: OOM while loading 'y'\n");
}

}  // namespace
