#pragma once
// The shapes of a game's save data, declared in its "setup.dat": named schemas, each
// with named versions, each version nine typed field lists.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/binary_stream.h"

namespace qv {

template <class T> struct DataField {
  std::string name;
  T defaultValue{};  // unused for list fields
  bool isList = false;
};

struct DataTableField {
  std::string name;
};

// The nine lists in field-set order; data files and value lists follow this order.
struct DataFieldSet {
  std::vector<DataField<bool>> boolFields;
  std::vector<DataField<uint8_t>> u8Fields;
  std::vector<DataField<int16_t>> i16Fields;
  std::vector<DataField<int32_t>> i32Fields;
  std::vector<DataField<int64_t>> i64Fields;
  std::vector<DataField<float>> f32Fields;
  std::vector<DataField<double>> f64Fields;
  std::vector<DataField<std::string>> stringFields;
  std::vector<DataTableField> tableFields;

  bool operator==(const DataFieldSet&) const = default;
};

template <class T> bool operator==(const DataField<T>& a, const DataField<T>& b) {
  return a.name == b.name && a.isList == b.isList && (a.isList || a.defaultValue == b.defaultValue);
}
inline bool operator==(const DataTableField& a, const DataTableField& b) { return a.name == b.name; }

struct DataSchema {
  std::string currentVersion;  // the first version listed, which new saves use
  std::map<std::string, DataFieldSet> versions;
};

using DataSchemaMap = std::map<std::string, DataSchema>;

// The most fields one list of a version can hold.
inline constexpr uint16_t maxDataFieldCount = 32767;

// Empties `schemas` and reads the schema section at the stream's position. A section
// cut short shows in the stream's end test, which the caller applies; the result is
// false only for a field count the format cannot hold (32768 or more). The first of two
// schemas, or of two versions, with one name wins.
bool readDataSchemas(DataSchemaMap& schemas, BinaryStream& in);

DataFieldSet copyDataFieldSet(const DataFieldSet& fieldSet);

// A schema as written: versions in their listed order (the first is current).
struct ListedSchema {
  std::string name;
  std::vector<std::pair<std::string, DataFieldSet>> versions;
};

// The writer's side of the section, for the tools.
void writeDataSchemas(BinaryStream& out, const std::vector<ListedSchema>& schemas);

}  // namespace qv
