#pragma once
// Save data between Lua tables and the records that the jobs carry: a script's data
// table read by a schema version's fields, free-form table fields as DataRecords, and
// the tables a load delivers or getDefaultData returns.

#include <lua.hpp>

#include <string>
#include <string_view>
#include <unordered_set>

#include "data/data_record.h"
#include "data/data_schema.h"
#include "data/data_values.h"

namespace qv {

using VisitedTables = std::unordered_set<const void*>;

// Converts the table on top of the stack into the empty `record`, stack unchanged. A
// table met before (in `visited`) gives an empty record, which also cuts cycles. Keys
// that are neither strings nor integers, and values that are not booleans, numbers,
// strings or tables, are dropped. Strings, keys included, are taken up to their first
// zero byte; with `firstCut`, the first string cut so (in lua_next order, nested tables
// included) sets its `where` ("in the key \"hp\" at bag[2]", "in the value at
// bag[2].name") and `kept`. Raises a Lua error for a list of more than 65535 entries or
// nesting deeper than maxDataRecordDepth.
void tableToDataRecord(lua_State* L, DataRecord& record, VisitedTables& visited, DataStringCut* firstCut = nullptr);

// Pushes a new table made from the record.
void pushDataRecord(lua_State* L, const DataRecord& record);

void pushStringValue(lua_State* L, std::string_view text);

// Lua's string form of a string or number at `index`, up to its first zero byte; any
// other value gives the empty string. A number is converted in its stack slot. With
// `zeroAt`, the zero byte's place when the string was cut there, else npos.
std::string dataStringOf(lua_State* L, int index, size_t* zeroAt = nullptr);

// Reads the data table at stack index `dataIndex` (raw lookups, one field at a time) into
// the empty `values` by `fieldSet`, noting in `zeroByteCuts` the first string of each
// field cut at a zero byte. Raises "<name> must be list" for a list field whose
// value is not a table and "<name> has more than 65535 elements" for one too long.
void convertDataValues(lua_State* L, int dataIndex, const DataFieldSet& fieldSet, DataValues& values);
// The bool fields alone: the first step of convertDataValues.
void readBoolDataFields(lua_State* L, int dataIndex, DataValues& values, const DataFieldSet& fieldSet);

// Pushes the table of a load: one key per field, filled from `values` in field-set order.
void pushDataValues(lua_State* L, const DataFieldSet& fieldSet, const DataValues& values);

// Pushes the defaults of `fieldSet`: lists and table fields as new empty tables.
void pushDefaultData(lua_State* L, const DataFieldSet& fieldSet);

}  // namespace qv
