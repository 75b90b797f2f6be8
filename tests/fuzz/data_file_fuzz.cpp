// decodeDataFile over a data file whose bytes come from outside (the save folder is
// the player's to edit), and the loaded values pushed back into Lua as a load delivers.
#include <lua.hpp>

#include <cstdint>
#include <string>

#include "data/data_file.h"
#include "data/lua_data_values.h"
#include "fuzz_input.h"

namespace {

// Encodes one valid "save" file from a fixed field set, patches or replaces it with the input,
// decodes it and pushes the values onto a Lua stack. The field set has scalar and list fields and
// two tables, and serves both the encoder and the schema's current version. The field set, good
// file, schema and Lua state are built on the first input and kept for later ones.
qv::DataFieldSet fuzzFields() {
  qv::DataFieldSet set;
  set.boolFields = {{"on", true, false}, {"flags", false, true}, {"off", false, false}};
  set.u8Fields = {{"level", 1, false}};
  set.i16Fields = {{"deltas", 0, true}};
  set.i32Fields = {{"best", 7, false}};
  set.i64Fields = {{"time", 0, false}};
  set.f32Fields = {{"volume", 0.5f, false}};
  set.f64Fields = {{"path", 0, true}};
  set.stringFields = {{"name", "player", false}, {"log", "", true}};
  set.tableFields = {{"bag"}, {"map"}};
  return set;
}

// The counts here must fit the field set: three scalar integers for level, best and time, one
// integer list for deltas, and two tables for bag and map.
std::string goodFile(const qv::DataFieldSet& set) {
  qv::DataValues values;
  values.bools = {true, false};
  values.boolLists = {{true, false, true}};
  values.integers = {3, 1234, -5};
  values.integerLists = {{-1, 2, 300}};
  values.numbers = {0.25};
  values.numberLists = {{1.5, -2.5}};
  values.strings = {"hero"};
  values.stringLists = {{"a", "bb"}};
  values.tables.resize(2);
  values.tables[0].namedIntegers.push_back({"gold", 10});
  values.tables[0].indexedStrings.push_back({300, "sword"});
  values.tables[1].namedRecords.push_back({"room", {}});
  values.tables[1].namedRecords[0].value.indexedBools.push_back({1, true});
  values.tables[1].namedRecords[0].value.namedNumbers.push_back({"x", 0.5});
  return qv::encodeDataFile("save", "v2", set, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qv::DataFieldSet set = fuzzFields();
  static const std::string good = goodFile(set);
  static qv::DataSchema schema = [] {
    qv::DataSchema s;
    s.currentVersion = "v2";
    s.versions["v2"] = set;
    // A second known version with no fields, so a file may name a version other than the current
    // one.
    s.versions["v1"] = qv::DataFieldSet();
    return s;
  }();
  static lua_State* L = [] {
    qvfuzz::quietLog();
    return luaL_newstate();
  }();
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  qv::DataValues values;
  qv::DataFileRead read;
  if (qv::decodeDataFile(file, "save", schema, values, read) == qv::DataSuccess && read.fieldSet) {
    qv::pushDataValues(L, *read.fieldSet, values);
    // The state outlives the input, so the stack is emptied before the collection: values still on
    // it would be reachable and stay allocated.
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT);
  }
  return 0;
}
