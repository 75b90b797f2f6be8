/*
 * Checks the binary section that describes save schemas, each with named versions and their typed
 * fields. Tests write schemas to memory with writeDataSchemas, or start from fixed bytes, and read
 * them into a map with readDataSchemas. The writer takes ordered lists, and that order matters: it
 * decides the current version and which of two equal names is kept.
 */
#include <gtest/gtest.h>

#include "data/data_schema.h"
#include "io/binary_coding.h"
#include "io/io_test_support.h"

namespace {
using qvtest::hexBytes;

TEST(DataSchemas, TheWorkedExampleReadsInTwentyOneBytes) {
  const std::string bytes = hexBytes("01 00 08 73 61 76 65 01 00 03 76 65 72 01 00 01 00 0a 00 6f 6e");
  ASSERT_EQ(bytes.size(), 21u);
  // The extra bytes stand for data behind the section; a position of 21 afterwards shows that the
  // reader leaves them alone.
  qvtest::MemoryInput input(bytes + "tail");
  qv::DataSchemaMap schemas;
  ASSERT_TRUE(qv::readDataSchemas(schemas, input.in));
  EXPECT_EQ(input.in.stream->tell(), 21);
  ASSERT_EQ(schemas.count("save"), 1u);
  EXPECT_EQ(schemas["save"].currentVersion, "ver");
  const qv::DataFieldSet& set = schemas["save"].versions.at("ver");
  ASSERT_EQ(set.boolFields.size(), 1u);
  EXPECT_EQ(set.boolFields[0].name, "on");
  EXPECT_FALSE(set.boolFields[0].isList);
  EXPECT_TRUE(set.boolFields[0].defaultValue);

  // The writer gives the same bytes.
  qv::DataFieldSet written;
  written.boolFields.push_back({"on", true, false});
  qvtest::MemoryOutput output;
  qv::writeDataSchemas(output.out, {{"save", {{"ver", written}}}});
  EXPECT_EQ(qvtest::toHex(output.text()), qvtest::toHex(bytes));
}

TEST(DataSchemas, FirstListedVersionIsCurrentAndFirstNamesWin) {
  qv::DataFieldSet one, two;
  one.i32Fields.push_back({"a", 1, false});
  two.i32Fields.push_back({"a", 2, false});
  qvtest::MemoryOutput output;
  // Here beta comes first and becomes current, although alpha sorts before it. The second beta,
  // with default 2, and the whole second s are read but dropped, so s keeps two versions and beta
  // keeps default 1.
  qv::writeDataSchemas(output.out, {{"s", {{"beta", one}, {"alpha", two}, {"beta", two}}}, {"s", {{"other", two}}},
                                    {"empty", {{"none", {}}}}});
  qvtest::MemoryInput input(output.text());
  qv::DataSchemaMap schemas;
  // An entry from before the read must vanish: the map is replaced, not merged, so its size is 2
  // and not 3.
  schemas["stale"];
  ASSERT_TRUE(qv::readDataSchemas(schemas, input.in));
  // Reading exactly up to the last byte does not set the end state; it takes an attempt to read
  // beyond it.
  EXPECT_FALSE(input.in.stream->atEnd());
  EXPECT_EQ(schemas.size(), 2u);
  EXPECT_EQ(schemas["s"].currentVersion, "beta");
  EXPECT_EQ(schemas["s"].versions.size(), 2u);
  EXPECT_EQ(schemas["s"].versions["beta"].i32Fields[0].defaultValue, 1);
  EXPECT_EQ(schemas["empty"].versions["none"], qv::DataFieldSet{});
}

TEST(DataSchemas, EveryTypeRoundTrips) {
  qv::DataFieldSet set;
  set.boolFields = {{"b", false, false}, {"bl", false, true}};
  set.u8Fields = {{"u", 200, false}};
  // The values need their full type: 200 does not fit a signed byte, -123456 does not fit 16 bits
  // and -5000000000 does not fit 32, so a field stored too narrow would come back changed.
  set.i16Fields = {{"i16", -1, false}};
  set.i32Fields = {{"i32", -123456, false}, {"list", 0, true}};
  set.i64Fields = {{"i64", -5000000000ll, false}};
  set.f32Fields = {{"f", 0.1f, false}};
  set.f64Fields = {{"d", 2.5, false}};
  set.stringFields = {{"s", "hello", false}};
  set.tableFields = {{"t"}};
  qvtest::MemoryOutput output;
  qv::writeDataSchemas(output.out, {{"all", {{"v", set}}}});
  qvtest::MemoryInput input(output.text());
  qv::DataSchemaMap schemas;
  ASSERT_TRUE(qv::readDataSchemas(schemas, input.in));
  EXPECT_EQ(schemas["all"].versions["v"], set);
}

TEST(DataSchemas, AFieldCountOf32768IsRefusedAndACutSectionEnds) {
  // One schema, one version, presence of the byte list only, its count 0x8000.
  std::string bytes = hexBytes("01 00 01 61 01 00 01 76 02 00 00 80");
  qvtest::MemoryInput tooMany(bytes);
  qv::DataSchemaMap schemas;
  EXPECT_FALSE(qv::readDataSchemas(schemas, tooMany.in));

  // A count of 65535 schemas with nothing behind it: stops at once, at its end.
  qvtest::MemoryInput cut(hexBytes("ff ff 01"));
  // Running out of input here still returns true, so the result alone does not reveal a cut
  // section. The stream's end state does, and a caller that cares has to look at it.
  EXPECT_TRUE(qv::readDataSchemas(schemas, cut.in));
  EXPECT_TRUE(cut.in.stream->atEnd());
}

}  // namespace
