// Script tables read by a schema version's fields, and the tables given back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/data_test_support.h"
#include "data/data_values.h"
#include "data/lua_data_values.h"

namespace {

// Converts the Lua expression `data` by `set`; returns the error text, "" on success.
std::string convert(qvtest::LuaTestState& lua, const qv::DataFieldSet& set, const std::string& data,
                    qv::DataValues& values) {
  lua_State* L = lua.L;
  const std::string code = "return " + data;
  if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) return lua_tostring(L, -1);
  // A lambda can become a lua_CFunction only if it captures nothing, so both pointers travel
  // through one light userdata. They stay valid because the protected call ends before this
  // function returns.
  struct Call {
    const qv::DataFieldSet* set;
    qv::DataValues* values;
  } call{&set, &values};
  // The conversion reports bad data by raising a Lua error, so it has to run inside lua_pcall;
  // outside a protected call the error would reach Lua's panic handler.
  lua_pushcfunction(L, [](lua_State* state) {
    auto* c = static_cast<Call*>(lua_touserdata(state, 2));
    qv::convertDataValues(state, 1, *c->set, *c->values);
    return 0;
  });
  // The data table was pushed first, but lua_pcall wants the function below its arguments. After
  // the insert the stack holds function, data, and then the call pointer, which the lambda sees as
  // arguments 1 and 2.
  lua_insert(L, -2);
  lua_pushlightuserdata(L, &call);
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
    // The text is copied before the pop, since Lua may collect the string once it has left the
    // stack.
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return error;
  }
  return "";
}

// A saved string ends at its first zero byte: the conversion cuts it there and notes the
// first such string of each field with its place (the item of a list, the key path inside
// a table, a key itself), which the save's warning names.
TEST(DataValues, AStringCutAtAZeroByteIsNotedOncePerFieldAtItsPlace) {
  qv::DataFieldSet set;
  set.stringFields = {{"plain", "", false}, {"cells", "", false}, {"rows", "", true}};
  set.tableFields = {{"clean"}, {"map"}, {"deep"}, {"bag"}, {"odd"}};
  qvtest::LuaTestState lua;
  qv::DataValues values;
  ASSERT_EQ(convert(lua, set,
                    "{plain = 'no zero', cells = string.pack('<i4i4d', 1, 2, 3.0), rows = {'fine', 'a\\0b', '\\0c'},"
                    " clean = {name = 'hero'}, map = {cells = 'xy\\0z'}, deep = {inner = {['hp\\0x'] = 7}},"
                    " bag = {{name = 'sword'}, {name = 'bow\\0of doom'}}, odd = {['my key'] = {'\\0'}}}",
                    values),
            "");
  // Each entry holds the field, whether it is a table field, the place, and the number of bytes
  // kept. Byte positions count from 1: 'a\0b' keeps one byte and is cut at byte 2. The third item
  // of rows is cut too but not listed, as the field already has its note. Entries follow the order
  // of the fields, not of the Lua table.
  const std::vector<qv::DataStringCut> expected = {
      {"cells", false, "at byte 2", 1},
      {"rows", false, "item 2, at byte 2", 1},
      {"map", true, "in the value at cells", 2},
      {"deep", true, "in the key \"hp\" at inner", 2},
      {"bag", true, "in the value at [2].name", 3},
      {"odd", true, "in the value at [\"my key\"][1]", 0},
  };
  EXPECT_EQ(values.zeroByteCuts, expected);
  // The packed integer 1 starts with the bytes 01 00, so packed binary data in a string field
  // keeps just its first byte.
  EXPECT_EQ(values.strings.at(1), "\x01");
  EXPECT_EQ(values.stringLists.at(0), (std::vector<std::string>{"fine", "a", ""}));
  EXPECT_EQ(values.tables.at(3).indexedRecords.at(1).value.namedStrings.at(0).value, "bow");
}

TEST(DataValues, ValuesConvertAsLuaConvertsThem) {
  qv::DataFieldSet set;
  set.boolFields = {{"b", false, false}};
  set.u8Fields = {{"u", 0, false}};
  set.i32Fields = {{"i", 0, false}};
  set.f64Fields = {{"f", 0, false}};
  set.stringFields = {{"s", "", false}};
  struct Case {
    const char* data;
    bool b;
    int64_t u, i;
    double f;
    const char* s;
  };
  // Lua's rules decide: 0 is true, as just nil and false are false, '1e3' is a number and 2.0 is
  // an integer, while 2.5 has no integer form and gives 0. The conversion does not narrow to the
  // field's type, so the 8-bit field u still holds 300 or -1 here.
  const Case cases[] = {
      {"{b = 0, u = 300, i = 2.0, f = '1e3', s = 12}", true, 300, 2, 1000.0, "12"},
      {"{i = 2.5, f = {}, s = 1.5}", false, 0, 0, 0.0, "1.5"},
      {"{b = false, i = true, s = false}", false, 0, 0, 0.0, ""},
      {"{i = 'letters', s = 'a\\0b'}", false, 0, 0, 0.0, "a"},
      {"{i = '7', u = -1}", false, -1, 7, 0.0, ""},
  };
  for (const Case& c : cases) {
    qvtest::LuaTestState lua;
    qv::DataValues values;
    ASSERT_EQ(convert(lua, set, c.data, values), "") << c.data;
    EXPECT_EQ(values.bools, std::vector<bool>{c.b}) << c.data;
    // Integer fields of different widths share one vector, the 8-bit field before the 32-bit one
    // whatever order the data has. Code that reads the values must walk the fields in that same
    // order.
    EXPECT_EQ(values.integers, (std::vector<int64_t>{c.u, c.i})) << c.data;
    EXPECT_EQ(values.numbers, std::vector<double>{c.f}) << c.data;
    EXPECT_EQ(values.strings, std::vector<std::string>{c.s}) << c.data;
  }
}

TEST(DataValues, ListFieldsNeedTablesOfAtMost65535) {
  qv::DataFieldSet set;
  set.boolFields = {{"flags", false, true}};
  set.i16Fields = {{"scores", 0, true}};
  qvtest::LuaTestState lua;
  qv::DataValues values;
  ASSERT_EQ(convert(lua, set, "{flags = {}, scores = {10, 20, x = 30}}", values), "");
  ASSERT_EQ(values.integerLists.size(), 1u);
  const std::vector<int64_t>& scores = values.integerLists[0];
  // A list field takes the values under named keys as well, so x = 30 becomes the third element
  // after 10 and 20.
  ASSERT_EQ(scores.size(), 3u);
  EXPECT_EQ(scores[0], 10);
  EXPECT_EQ(scores[1], 20);
  EXPECT_EQ(scores[2], 30);
  // An empty Lua table still fills its place with one empty list, which keeps the lists in step
  // with the fields.
  EXPECT_EQ(values.boolLists, std::vector<std::vector<bool>>{{}});

  // A missing list is refused just like one of the wrong type; there is no silent empty list. Rows
  // that aim at scores must therefore supply a valid flags.
  const struct {
    const char* data;
    const char* error;
  } refused[] = {
      {"{flags = {}}", "scores must be list"},
      {"{flags = {}, scores = 5}", "scores must be list"},
      // The bool fields come first: their error is the one raised.
      {"{scores = 5}", "flags must be list"},
      {"{flags = {}, scores = (function() local t = {} for i = 1, 65536 do t[i] = i end return t end)()}",
       "scores has more than 65535 elements"},
  };
  for (const auto& c : refused) {
    qv::DataValues partial;
    EXPECT_EQ(convert(lua, set, c.data, partial), c.error) << c.data;
  }
  qv::DataValues full;
  EXPECT_EQ(convert(lua, set, "{flags = {}, scores = (function() local t = {} for i = 1, 65535 do t[i] = i end return t end)()}", full), "");
}

TEST(DataValues, TheDataTableIsReadRawAndSharedTablesOnce) {
  qv::DataFieldSet set;
  set.i32Fields = {{"hidden", 0, false}};
  set.tableFields = {{"first"}, {"second"}, {"notATable"}};
  qvtest::LuaTestState lua;
  qv::DataValues values;
  ASSERT_EQ(convert(lua, set,
                    "(function() local shared = {x = 1}; return setmetatable({first = shared, second = shared, "
                    "notATable = 5}, {__index = function() return 9 end}) end)()",
                    values),
            "");
  // An ordinary lookup of hidden would reach __index and give 9. The raw read finds nothing and
  // gives 0.
  EXPECT_EQ(values.integers, std::vector<int64_t>{0});
  ASSERT_EQ(values.tables.size(), 3u);
  // One visited set serves all table fields of a conversion. Fields are taken in schema order, so
  // first surely gets the shared contents and second stays empty. A value that is no table also
  // leaves an empty record, so the three places remain matched to the three fields.
  EXPECT_EQ(values.tables[0].namedIntegers.size(), 1u);
  EXPECT_TRUE(values.tables[1].empty());
  EXPECT_TRUE(values.tables[2].empty());
}

TEST(DataValues, DefaultsComeFromTheSchemaAndConvertBackToThemselves) {
  qv::DataFieldSet set;
  // The name same is used by a bool and an int32 field, but a Lua table has one slot per key. The
  // later int32 default, 42, overwrites true; on the way back the bool field reads 42, which
  // counts as true.
  set.boolFields = {{"same", true, false}, {"on", true, false}};
  set.u8Fields = {{"u", 200, false}};
  set.i16Fields = {{"neg", -1, false}};
  set.i32Fields = {{"same", 42, false}};
  set.f32Fields = {{"tenth", 0.1f, false}};
  set.f64Fields = {{"big", 1e300, false}};
  set.stringFields = {{"name", "player", false}, {"names", "", true}};
  set.tableFields = {{"bag"}};
  qvtest::LuaTestState lua;
  qv::pushDefaultData(lua.L, set);
  lua_setglobal(lua.L, "d");
  EXPECT_EQ(lua.run("assert(d.u == 200 and math.type(d.u) == 'integer')\n"
                    "assert(d.neg == -1 and d.on == true and d.same == 42, 'the int32 field wins the name')\n"
                    "assert(d.tenth ~= 0.1, 'the single-precision value, widened')\n"
                    "assert(d.big == 1e300 and d.name == 'player')\n"
                    "assert(type(d.names) == 'table' and next(d.names) == nil and next(d.bag) == nil)\n"),
            "");
  // Widening 0.1f gives about 0.10000000149, not the double 0.1, so the expected value has to be
  // widened in the same way.
  EXPECT_EQ(lua.number("d.tenth"), double(0.1f));

  qv::DataValues values;
  ASSERT_EQ(convert(lua, set, "d", values), "");
  EXPECT_EQ(values.bools, (std::vector<bool>{true, true}));
  EXPECT_EQ(values.integers, (std::vector<int64_t>{200, -1, 42}));
  EXPECT_EQ(values.numbers, (std::vector<double>{double(0.1f), 1e300}));
  EXPECT_EQ(values.strings, std::vector<std::string>{"player"});
  // The default of a list field is an empty table and not nil, because the conversion would refuse
  // nil with "must be list".
  EXPECT_EQ(values.stringLists, std::vector<std::vector<std::string>>{{}});
  ASSERT_EQ(values.tables.size(), 1u);
  EXPECT_TRUE(values.tables[0].empty());
}

}  // namespace
