/*
 * Moves save data between a script's Lua table and a DataValues, following a DataFieldSet. Reading
 * looks up each field by name and appends its value to vectors that carry no names, so a value is
 * known only by its position among the fields stored with it. The integer widths share one pair of
 * vectors and the float widths another, so convertDataValues and pushDataValues must walk the
 * kinds in the same order. Table fields are matched by their index instead. Defaults need no
 * values and come from the field set alone.
 */
#include "data/lua_data_values.h"

#include <cstring>
#include <string>

#include "script/protected_call.h"

namespace qv {
namespace {

// Pushes the data table's own value under `name` (no metamethods).
void pushFieldValue(lua_State* L, int dataIndex, const std::string& name) {
  // The name is pushed before the lookup, so `dataIndex` must be absolute: a relative -1 would now
  // mean the name. lua_rawget then replaces the name with the value, or nil.
  pushStringValue(L, name);
  lua_rawget(L, dataIndex);
}

// Lua truth: only nil and false give false, so a missing field reads as false while 0 and "" read
// as true.
auto truth = [](lua_State* L, int index, const auto&, size_t) { return lua_toboolean(L, index) != 0; };

// Numeric strings convert too ("12" gives 12); what Lua cannot convert, nil included, gives 0.
// Nothing is narrowed to the field's width here: 300 in a u8 field stays 300.
auto integerOf = [](lua_State* L, int index, const auto&, size_t) {
  int isNumber = 0;
  lua_Integer value = lua_tointegerx(L, index, &isNumber);
  return isNumber ? int64_t(value) : int64_t(0);
};

auto numberOf = [](lua_State* L, int index, const auto&, size_t) {
  int isNumber = 0;
  lua_Number value = lua_tonumberx(L, index, &isNumber);
  return isNumber ? double(value) : 0.0;
};

// One kind's fields: singles converted by `convert`, lists walked in lua_next order.
// `convert` takes the value's stack index, its field and its place (1-based in a list, 0
// for a single value).
template <class Field, class Single, class List, class Convert>
void readFields(lua_State* L, int dataIndex, const std::vector<Field>& fields, std::vector<Single>& singles,
                std::vector<List>& lists, Convert&& convert) {
  for (const Field& field : fields) {
    pushFieldValue(L, dataIndex, field.name);
    if (!field.isList) {
      singles.push_back(convert(L, -1, field, 0));
      lua_pop(L, 1);
      continue;
    }
    // A missing list field is nil and so raises as well.
    if (!lua_istable(L, -1)) raiseScriptError(L, (field.name + " must be list").c_str());
    List list;
    // Taken as an absolute index because lua_next keeps a key and a value above the list.
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
      // Refused rather than cut: the file's 16-bit count would wrap and misread.
      if (list.size() >= maxDataListLength)
        raiseScriptError(L, (field.name + " has more than 65535 elements").c_str());
      list.push_back(convert(L, -1, field, list.size() + 1));
      // Drops the value but leaves the key, which the next lua_next call needs to continue.
      lua_pop(L, 1);
    }
    // Empty lists are stored too, which keeps later lists at their fields' positions.
    lists.push_back(std::move(list));
    lua_pop(L, 1);
  }
}

// `singleAt` and `listAt` run on across calls that share vectors. With u8 fields a (single) and b
// (list), then i16 field c (single), c reads singles[1] and b reads lists[0]. Both advance even
// when the value is absent, so later fields keep their places.
template <class Field, class Single, class List, class Push>
void pushFields(lua_State* L, const std::vector<Field>& fields, const std::vector<Single>& singles, size_t& singleAt,
                const std::vector<List>& lists, size_t& listAt, Push&& push) {
  for (const Field& field : fields) {
    pushStringValue(L, field.name);
    if (field.isList) {
      static const List none;
      const List& list = listAt < lists.size() ? lists[listAt] : none;
      ++listAt;
      lua_createtable(L, int(list.size()), 0);
      for (size_t i = 0; i < list.size(); ++i) {
        // `push` must leave exactly one value, or index -2 below would not be the list.
        push(list[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
      }
    } else {
      if (singleAt < singles.size()) push(singles[singleAt]);
      else push(Single{});
      ++singleAt;
    }
    lua_rawset(L, -3);
  }
}

}  // namespace

std::string dataStringOf(lua_State* L, int index, size_t* zeroAt) {
  if (zeroAt) *zeroAt = std::string::npos;
  const int type = lua_type(L, index);
  // Checked first because lua_tolstring returns null for other types, which strnlen must not get.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::string();
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  // For the five bytes "ab\0cd" this keeps 2, and `zeroAt` becomes 2.
  const size_t kept = strnlen(text, length);
  if (zeroAt && kept < length) *zeroAt = kept;
  return std::string(text, kept);
}

void readBoolDataFields(lua_State* L, int dataIndex, DataValues& values, const DataFieldSet& set) {
  readFields(L, dataIndex, set.boolFields, values.bools, values.boolLists, truth);
}

void convertDataValues(lua_State* L, int dataIndex, const DataFieldSet& set, DataValues& values) {
  dataIndex = lua_absindex(L, dataIndex);
  luaL_checkstack(L, 4, nullptr);
  readBoolDataFields(L, dataIndex, values, set);
  readFields(L, dataIndex, set.u8Fields, values.integers, values.integerLists, integerOf);
  readFields(L, dataIndex, set.i16Fields, values.integers, values.integerLists, integerOf);
  readFields(L, dataIndex, set.i32Fields, values.integers, values.integerLists, integerOf);
  readFields(L, dataIndex, set.i64Fields, values.integers, values.integerLists, integerOf);
  readFields(L, dataIndex, set.f32Fields, values.numbers, values.numberLists, numberOf);
  readFields(L, dataIndex, set.f64Fields, values.numbers, values.numberLists, numberOf);
  // A string is cut at its first zero byte here, where its field and place are known;
  // the save says so once per field.
  const std::string* cutField = nullptr;
  // Items of one field are converted in a row, so remembering the last noted name is enough to
  // report each field once. A zero at offset 2 in the fourth item reads "item 4, at byte 3".
  auto cutString = [&](lua_State* state, int index, const DataField<std::string>& field, size_t item) {
    size_t zero = std::string::npos;
    std::string text = dataStringOf(state, index, &zero);
    if (zero != std::string::npos && cutField != &field.name) {
      cutField = &field.name;
      std::string where = "at byte " + std::to_string(zero + 1);
      if (item != 0) where = "item " + std::to_string(item) + ", " + where;
      values.zeroByteCuts.push_back({field.name, false, std::move(where), zero});
    }
    return text;
  };
  readFields(L, dataIndex, set.stringFields, values.strings, values.stringLists, cutString);

  // Sized up front so that a field without a table still holds its index with an empty record.
  values.tables.resize(set.tableFields.size());
  // Shared by all table fields: a table stored under two of them is filled in for the first and
  // empty for the second.
  VisitedTables visited;
  for (size_t t = 0; t < set.tableFields.size(); ++t) {
    pushFieldValue(L, dataIndex, set.tableFields[t].name);
    // A table field given no table saves as an empty one, as getDefaultData gives it.
    if (lua_istable(L, -1)) {
      DataStringCut cut{set.tableFields[t].name, true, {}, 0};
      tableToDataRecord(L, values.tables[t], visited, &cut);
      if (!cut.where.empty()) values.zeroByteCuts.push_back(std::move(cut));
    }
    lua_pop(L, 1);
  }
}

void pushDataValues(lua_State* L, const DataFieldSet& set, const DataValues& values) {
  luaL_checkstack(L, 5, nullptr);
  lua_newtable(L);
  size_t single = 0, list = 0;
  auto boolean = [&](bool v) { lua_pushboolean(L, v); };
  pushFields(L, set.boolFields, values.bools, single, values.boolLists, list, boolean);
  // The next kind has its own vectors, so both positions restart; they must not restart between
  // the integer widths.
  single = list = 0;
  auto integer = [&](int64_t v) { lua_pushinteger(L, lua_Integer(v)); };
  pushFields(L, set.u8Fields, values.integers, single, values.integerLists, list, integer);
  pushFields(L, set.i16Fields, values.integers, single, values.integerLists, list, integer);
  pushFields(L, set.i32Fields, values.integers, single, values.integerLists, list, integer);
  pushFields(L, set.i64Fields, values.integers, single, values.integerLists, list, integer);
  single = list = 0;
  auto number = [&](double v) { lua_pushnumber(L, v); };
  pushFields(L, set.f32Fields, values.numbers, single, values.numberLists, list, number);
  pushFields(L, set.f64Fields, values.numbers, single, values.numberLists, list, number);
  single = list = 0;
  auto string = [&](const std::string& v) { pushStringValue(L, v); };
  pushFields(L, set.stringFields, values.strings, single, values.stringLists, list, string);
  for (size_t t = 0; t < set.tableFields.size(); ++t) {
    pushStringValue(L, set.tableFields[t].name);
    if (t < values.tables.size()) pushDataRecord(L, values.tables[t]);
    else lua_newtable(L);
    lua_rawset(L, -3);
  }
}

void pushDefaultData(lua_State* L, const DataFieldSet& set) {
  luaL_checkstack(L, 4, nullptr);
  lua_newtable(L);
  // Each list field gets its own new table, so changing one list in the result leaves the others
  // alone.
  auto store = [&](const auto& fields, auto&& pushDefault) {
    for (const auto& field : fields) {
      pushStringValue(L, field.name);
      if (field.isList) lua_newtable(L);
      else pushDefault(field.defaultValue);
      lua_rawset(L, -3);
    }
  };
  auto integer = [&](auto v) { lua_pushinteger(L, lua_Integer(v)); };
  auto number = [&](auto v) { lua_pushnumber(L, double(v)); };
  store(set.boolFields, [&](bool v) { lua_pushboolean(L, v); });
  store(set.u8Fields, integer);
  store(set.i16Fields, integer);
  store(set.i32Fields, integer);
  store(set.i64Fields, integer);
  store(set.f32Fields, number);
  store(set.f64Fields, number);
  store(set.stringFields, [&](const std::string& v) { pushStringValue(L, v); });
  for (const DataTableField& field : set.tableFields) {
    pushStringValue(L, field.name);
    lua_newtable(L);
    lua_rawset(L, -3);
  }
}

}  // namespace qv
