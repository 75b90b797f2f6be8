/*
 * Checks the path from a Lua table to a qv::DataRecord, on to bytes in memory and back, with the
 * limits along it. Lua source goes through recordOf, writeDataRecord makes the bytes, and
 * readDataRecord must return an equal record; one test pushes the record back into Lua and lets
 * Lua assertions judge it. Other tests hand over cut, overdeep or overstated input: the reader
 * refuses by returning false, the conversion by a Lua error that recordOf copies out.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/data_record.h"
#include "data/data_test_support.h"
#include "io/binary_coding.h"
#include "io/io_test_support.h"

namespace {
using qvtest::hexBytes;
using qvtest::toHex;

std::string streamForm(const qv::DataRecord& record) {
  qvtest::MemoryOutput output;
  qv::writeDataRecord(output.out, record);
  return output.text();
}

TEST(DataRecords, TablesHaveTheirStreamFormByteForByte) {
  struct Case {
    const char* table;
    const char* hex;
  };
  // Indices 0 to 255 take one byte each; an index outside that range, negative ones included,
  // takes eight. So [255] = 1 needs 13 bytes and [256] = 1 needs 20: seven more for the index,
  // with the value still eight bytes. A change to any expected string here means existing streams
  // no longer read the same way.
  const Case cases[] = {
      {"{true, hp = 7}", "06 00 01 00 01 00 01 01 02 68 70 07 00 00 00 00 00 00 00"},  // 19 bytes
      {"{}", "00 00"},
      {"{[300] = true}", "02 04 01 00 01 2c 01 00 00 00 00 00 00"},  // 13 bytes, 8-byte indices
      {"{[0] = 1}", "08 00 01 00 00 01 00 00 00 00 00 00 00"},
      {"{[255] = 1}", "08 00 01 00 ff 01 00 00 00 00 00 00 00"},
      {"{[256] = 1}", "08 04 01 00 00 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},  // the first wide index
      {"{[-1] = true}", "02 04 01 00 01 ff ff ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    qvtest::LuaTestState lua;
    const qv::DataRecord record = qvtest::recordOf(lua, c.table);
    const std::string bytes = streamForm(record);
    EXPECT_EQ(toHex(bytes), c.hex) << c.table;

    qvtest::MemoryInput input(bytes);
    qv::DataRecord back;
    EXPECT_TRUE(qv::readDataRecord(input.in, back)) << c.table;
    // The position must equal the length, because a reader that stops short or runs over would
    // misplace whatever follows the record in the same stream.
    EXPECT_EQ(input.in.stream->tell(), int64_t(bytes.size())) << c.table;
    EXPECT_EQ(back, record) << c.table;
  }
}

TEST(DataRecords, ConsecutiveRecordsShareTheirBitBytes) {
  qvtest::LuaTestState lua;
  const qv::DataRecord empty = qvtest::recordOf(lua, "{}");
  const qv::DataRecord x = qvtest::recordOf(lua, "{x = 1}");
  qvtest::MemoryOutput output;
  qv::writeDataRecord(output.out, empty);
  qv::writeDataRecord(output.out, empty);
  // One empty record takes two bytes, yet two take three and not four: the second continues in the
  // unfinished bit byte of the first. Records of one stream must therefore go through the same
  // output object, in order.
  EXPECT_EQ(toHex(output.text()), "00 00 00");

  const std::string fifteen = hexBytes("00 10 00 01 00 01 78 01 00 00 00 00 00 00 00");
  qvtest::MemoryOutput pair;
  qv::writeDataRecord(pair.out, empty);
  qv::writeDataRecord(pair.out, x);
  EXPECT_EQ(toHex(pair.text()), toHex(fifteen));
  qvtest::MemoryInput input(fifteen);
  qv::DataRecord first, second;
  ASSERT_TRUE(qv::readDataRecord(input.in, first));
  ASSERT_TRUE(qv::readDataRecord(input.in, second));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, x);
  // Three shared bit bytes, two for the count, two for the name x with its length, and eight for
  // the integer make 15. Reading needs the same input object for both records, since the second
  // starts inside a byte the first has already fetched.
  EXPECT_EQ(input.in.stream->tell(), 15);
}

TEST(DataRecords, LuaTablesComeBackWithTheirTypes) {
  qvtest::LuaTestState lua;
  // The function call wrapper turns several statements into one expression, as recordOf puts
  // "return " in front. The table holds itself and holds one table twice, so the conversion's
  // visited set decides who gets the contents. Lua's traversal order is unspecified, which is why
  // the checks accept either of one and two as the filled one.
  const char* source =
      "(function() local shared = {k = 1}; local t = {true, hp = 7, i = 3, f = 3.0, s = 'a\\0b', "
      "[1.5] = 1, [true] = 2, fn = function() end, nested = {deep = {list = {1, 2.5, 'x', false}}}, "
      "one = shared, two = shared, [-5] = 'neg'}; t.self = t; return t end)()";
  setGlobalRecord(lua, "back", qvtest::recordOf(lua, source));
  const std::string checks =
      "assert(back[1] == true and math.type(back.hp) == 'integer' and back.hp == 7)\n"
      "assert(math.type(back.i) == 'integer' and math.type(back.f) == 'float' and back.f == 3.0)\n"
      "assert(back.s == 'a', 'cut at the zero byte')\n"
      "assert(back.fn == nil and back[1.5] == nil and back[true] == nil, 'dropped pairs')\n"
      "local l = back.nested.deep.list\n"
      "assert(l[1] == 1 and l[2] == 2.5 and l[3] == 'x' and l[4] == false)\n"
      "assert(next(back.self) == nil, 'a table holding itself: the second visit is empty')\n"
      "local a, b = back.one, back.two\n"
      "assert((a.k == 1 and next(b) == nil) or (b.k == 1 and next(a) == nil), 'only one carries the contents')\n"
      "assert(back[-5] == 'neg')\n";
  EXPECT_EQ(lua.run(checks), "");
}

TEST(DataRecords, EveryCutOfAStreamIsRefused) {
  qvtest::LuaTestState lua;
  const std::string bytes =
      streamForm(qvtest::recordOf(lua, "{true, false, hp = 7, n = 0.5, [400] = 'far', s = 'text', r = {x = {1}}}"));
  // The full length is left out, as that one is valid. Every shorter prefix must fail, even one
  // that lacks just the last byte or ends between two lists.
  for (size_t length = 0; length < bytes.size(); ++length) {
    qvtest::MemoryInput input(bytes.substr(0, length));
    qv::DataRecord record;
    EXPECT_FALSE(qv::readDataRecord(input.in, record)) << "cut at " << length;
  }
}

TEST(DataRecords, NestingAndListLengthsHaveLimits) {
  qvtest::LuaTestState lua;
  std::string error;
  // Deeper than the limit: a Lua error, not a C stack overflow.
  qvtest::recordOf(lua, "(function() local t = {} for i = 1, 5000 do t = {t} end return t end)()", &error);
  EXPECT_NE(error.find("data table nested too deeply"), std::string::npos) << error;
  error.clear();
  // Tables nested exactly the limit deep and one deeper: whatever the conversion takes
  // must read back, and the deeper one is refused rather than saved as a corrupt file.
  for (int levels : {qv::maxDataRecordDepth, qv::maxDataRecordDepth + 1}) {
    // recordOf writes the error only on failure, so a text left from the previous round would make
    // a good conversion look refused.
    error.clear();
    // The innermost table is level one and the loop from 2 adds the rest, so levels = 3 wraps
    // twice and gives three tables.
    const qv::DataRecord nested = qvtest::recordOf(
        lua, "(function() local t = {} for i = 2, " + std::to_string(levels) + " do t = {t} end return t end)()",
        &error);
    const bool taken = error.empty();
    EXPECT_EQ(taken, levels <= qv::maxDataRecordDepth) << levels << " levels: " << error;
    if (!taken) {
      EXPECT_NE(error.find("data table nested too deeply"), std::string::npos) << error;
      continue;
    }
    qvtest::MemoryInput input(streamForm(nested));
    qv::DataRecord back;
    EXPECT_TRUE(qv::readDataRecord(input.in, back)) << levels << " levels";
    EXPECT_EQ(back, nested) << levels << " levels";
  }

  // 65536 integers under integer keys: the 16-bit count would wrap.
  error.clear();
  // In 16 bits 65536 would be stored as 0, and the reader would take the list's entries for
  // something else. The next conversion, with 65535, shows that the largest count that fits is
  // still accepted.
  qvtest::recordOf(lua, "(function() local t = {} for i = 1, 65536 do t[i] = i end return t end)()", &error);
  EXPECT_NE(error.find("more than 65535"), std::string::npos) << error;
  error.clear();
  qvtest::recordOf(lua, "(function() local t = {} for i = 1, 65535 do t[i] = i end return t end)()", &error);
  EXPECT_EQ(error, "");

  // A crafted stream of nested records, each one named record deep: refused at the limit.
  std::string crafted;
  for (int level = 0; level < 100000; ++level) crafted += hexBytes("00 01 01 00 00");  // one named record ""
  qvtest::MemoryInput deep(crafted);
  qv::DataRecord record;
  EXPECT_FALSE(qv::readDataRecord(deep.in, record));
}

TEST(DataRecords, ClaimedCountsCostOnlyWhatTheStreamHolds) {
  // Every list present with 65535 entries claimed, and nothing behind the counts.
  std::string bytes = hexBytes("ff 07");
  for (int list = 0; list < 10; ++list) bytes += hexBytes("ff ff");
  qvtest::MemoryInput input(bytes);
  qv::DataRecord record;
  EXPECT_FALSE(qv::readDataRecord(input.in, record));
  // The two lists together claim 131070 entries. At most one may exist after the failure, so lists
  // must grow as entries are read and not be sized from the claimed count.
  EXPECT_LE(record.namedBools.size() + record.indexedRecords.size(), 1u);
}

}  // namespace
