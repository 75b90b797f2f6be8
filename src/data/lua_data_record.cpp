// Free-form table fields: Lua tables to DataRecords and back.
#include <cctype>
#include <string>
#include <vector>

#include "data/lua_data_values.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// Must run before the entry is added: a list of 65534 still takes one more, a list of 65535 raises
// the error.
template <class List> void checkRoom(lua_State* L, const List& list) {
  if (list.size() >= maxDataRecordEntries) raiseScriptError(L, "data table has more than 65535 entries of one kind");
}

// `named` picks the list and the key that counts; the other key is ignored. The value is
// forwarded, so a string passed as an rvalue is moved into the entry.
template <class Named, class Indexed, class T>
void addEntry(lua_State* L, bool named, Named& namedList, Indexed& indexedList, const std::string& name,
              uint64_t index, T&& value) {
  if (named) {
    checkRoom(L, namedList);
    namedList.push_back({name, std::forward<T>(value)});
  } else {
    checkRoom(L, indexedList);
    indexedList.push_back({index, std::forward<T>(value)});
  }
}

// The keys from a table field's table down to the table being converted, so that a cut
// string can be named by its place: bag[2].name.
struct KeyStep {
  // Points at a local of the convertTable pass that made the step, so it must not be read once
  // that pass is over.
  const std::string* name;  // null for an integer key
  uint64_t index;
};

// True for names that can follow a dot in a path. The casts matter because the character tests are
// undefined for negative char values.
bool isPlainName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The steps "bag", 2, "name" give bag[2].name, and a name such as "my key" gives ["my key"]. The
// signed cast shows a negative key as the script wrote it.
std::string keyPath(const std::vector<KeyStep>& steps) {
  std::string path;
  for (const KeyStep& step : steps) {
    if (!step.name) path += "[" + std::to_string(int64_t(step.index)) + "]";
    else if (isPlainName(*step.name)) path += (path.empty() ? "" : ".") + *step.name;
    else path += "[\"" + *step.name + "\"]";
  }
  return path;
}

// Where the walk notes the first string it cut at a zero byte; none once one is noted.
struct CutNote {
  // Null when the caller wants no note or a cut is already noted; `steps` is kept up just while
  // this is set.
  DataStringCut* cut = nullptr;
  std::vector<KeyStep> steps;

  // `steps` leads to the table that holds the key, so a key cut to "ab" inside bag reads: in the
  // key "ab" at bag.
  void key(const std::string& name, size_t zero) {
    if (!cut) return;
    cut->where = "in the key \"" + name + "\"";
    if (!steps.empty()) cut->where += " at " + keyPath(steps);
    done(zero);
  }
  // The added step is not taken off again, since done() clears `cut` and nothing reads `steps`
  // after that.
  void value(const KeyStep& at, size_t zero) {
    if (!cut) return;
    steps.push_back(at);
    cut->where = "in the value at " + keyPath(steps);
    done(zero);
  }
  void done(size_t zero) {
    cut->kept = zero;
    cut = nullptr;
  }
};

// Converts the table on top of the stack and leaves the stack as it was. A table met a second
// time, through a cycle or a shared reference, returns at once, so the record its parent has just
// added for it stays empty.
void convertTable(lua_State* L, DataRecord& record, VisitedTables& visited, int depth, CutNote& note) {
  if (!visited.insert(lua_topointer(L, -1)).second) return;
  if (depth >= maxDataRecordDepth) raiseScriptError(L, "data table nested too deeply");
  // The key and value of the walk, and the name pushed to convert a nested table.
  luaL_checkstack(L, 3, "data table nested too deeply");
  // An absolute index, because the walk pushes keys and values above the table.
  const int table = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int keyType = lua_type(L, -2);
    const bool named = keyType == LUA_TSTRING;
    // Entries under other keys, such as 1.5 or true, are left out. Lua itself turns a key of 2.0
    // into the integer 2, so that one is kept.
    if (!named && !lua_isinteger(L, -2)) {
      lua_pop(L, 1);
      continue;
    }
    // Only a string key is read as text: converting a number key would confuse lua_next.
    size_t zero = std::string::npos;
    const std::string name = named ? dataStringOf(L, -2, &zero) : std::string();
    const uint64_t index = named ? 0 : uint64_t(lua_tointeger(L, -2));
    // A key's cut leaves `zero` set for the value below, but noting it has cleared `cut`, so the
    // value adds no second note.
    if (zero != std::string::npos) note.key(name, zero);
    const KeyStep step{named ? &name : nullptr, index};
    switch (lua_type(L, -1)) {
      case LUA_TBOOLEAN:
        addEntry(L, named, record.namedBools, record.indexedBools, name, index, lua_toboolean(L, -1) != 0);
        break;
      case LUA_TNUMBER:
        // Lua's number subtype decides the list: 1 is stored as an integer, 1.0 as a double.
        if (lua_isinteger(L, -1))
          addEntry(L, named, record.namedIntegers, record.indexedIntegers, name, index, int64_t(lua_tointeger(L, -1)));
        else
          addEntry(L, named, record.namedNumbers, record.indexedNumbers, name, index, double(lua_tonumber(L, -1)));
        break;
      case LUA_TSTRING: {
        std::string text = dataStringOf(L, -1, &zero);
        if (zero != std::string::npos) note.value(step, zero);
        addEntry(L, named, record.namedStrings, record.indexedStrings, name, index, std::move(text));
        break;
      }
      case LUA_TTABLE: {
        // Points into a list of `record`. It holds through the nested call because that call adds
        // to the lists of `nested`, not to this one.
        DataRecord* nested;
        if (named) {
          checkRoom(L, record.namedRecords);
          nested = &record.namedRecords.emplace_back(NamedEntry<DataRecord>{name, {}}).value;
        } else {
          checkRoom(L, record.indexedRecords);
          nested = &record.indexedRecords.emplace_back(IndexedEntry<DataRecord>{index, {}}).value;
        }
        if (note.cut) note.steps.push_back(step);
        convertTable(L, *nested, visited, depth + 1, note);
        // Once a cut is noted below, the leftover steps are stale but no longer read.
        if (note.cut) note.steps.pop_back();
        break;
      }
      default:
        break;
    }
    // Takes off the value and leaves the key, which lua_next needs to find the next entry.
    lua_pop(L, 1);
  }
}

// Leaves one new table on the stack, which is what `store` expects of a pushed value when it
// recurses for nested records.
void pushRecord(lua_State* L, const DataRecord& r) {
  luaL_checkstack(L, 3, "data table nested too deeply");
  lua_createtable(L, int(r.indexedBools.size() + r.indexedIntegers.size() + r.indexedNumbers.size() +
                         r.indexedStrings.size() + r.indexedRecords.size()),
                  int(r.namedBools.size() + r.namedIntegers.size() + r.namedNumbers.size() + r.namedStrings.size() +
                      r.namedRecords.size()));
  auto store = [&](const auto& list, auto&& pushValue) {
    for (const auto& entry : list) {
      // The entry type decides the key at compile time: a `name` member gives a string key,
      // otherwise the index becomes an integer key with its sign restored.
      if constexpr (requires { entry.name; }) pushStringValue(L, entry.name);
      else lua_pushinteger(L, lua_Integer(entry.index));
      pushValue(entry.value);
      // If a key occurs twice, the entry stored later replaces the earlier one.
      lua_rawset(L, -3);
    }
  };
  auto boolean = [&](bool value) { lua_pushboolean(L, value); };
  auto integer = [&](int64_t value) { lua_pushinteger(L, lua_Integer(value)); };
  auto number = [&](double value) { lua_pushnumber(L, value); };
  auto string = [&](const std::string& value) { pushStringValue(L, value); };
  auto record = [&](const DataRecord& value) { pushRecord(L, value); };
  store(r.namedBools, boolean);
  store(r.indexedBools, boolean);
  store(r.namedIntegers, integer);
  store(r.indexedIntegers, integer);
  store(r.namedNumbers, number);
  store(r.indexedNumbers, number);
  store(r.namedStrings, string);
  store(r.indexedStrings, string);
  store(r.namedRecords, record);
  store(r.indexedRecords, record);
}

}  // namespace

void tableToDataRecord(lua_State* L, DataRecord& record, VisitedTables& visited, DataStringCut* firstCut) {
  CutNote note{firstCut, {}};
  convertTable(L, record, visited, 0, note);
}

void pushDataRecord(lua_State* L, const DataRecord& record) { pushRecord(L, record); }

// Passes the length along, so the text needs no terminating zero.
void pushStringValue(lua_State* L, std::string_view text) { lua_pushlstring(L, text.data(), text.size()); }

}  // namespace qv
