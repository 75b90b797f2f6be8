#pragma once
// A free-form table of a save's table field: nested entries under string or integer
// keys, holding truth values, integers, numbers, strings or further records.

#include <cstdint>
#include <string>
#include <vector>

#include "io/binary_stream.h"

namespace qv {

template <class T> struct NamedEntry {
  std::string name;
  T value{};
};

template <class T> struct IndexedEntry {
  uint64_t index = 0;  // a negative Lua key keeps its bits
  T value{};
};

struct DataRecord {
  std::vector<NamedEntry<bool>> namedBools;
  std::vector<IndexedEntry<bool>> indexedBools;
  std::vector<NamedEntry<double>> namedNumbers;
  std::vector<IndexedEntry<double>> indexedNumbers;
  std::vector<NamedEntry<int64_t>> namedIntegers;
  std::vector<IndexedEntry<int64_t>> indexedIntegers;
  std::vector<NamedEntry<std::string>> namedStrings;
  std::vector<IndexedEntry<std::string>> indexedStrings;
  std::vector<NamedEntry<DataRecord>> namedRecords;
  std::vector<IndexedEntry<DataRecord>> indexedRecords;

  bool empty() const;
  bool operator==(const DataRecord&) const;
};

template <class T> bool operator==(const NamedEntry<T>& a, const NamedEntry<T>& b) {
  return a.name == b.name && a.value == b.value;
}
template <class T> bool operator==(const IndexedEntry<T>& a, const IndexedEntry<T>& b) {
  return a.index == b.index && a.value == b.value;
}

// The most entries one list of a record can hold: its count is 16 bits wide.
inline constexpr size_t maxDataRecordEntries = 65535;
// The deepest nesting the conversions, the writer and the reader follow. Each level is
// a native call, and a crafted file must not be able to run the thread's stack out.
inline constexpr int maxDataRecordDepth = 200;

// Appends the record's stream form. The lists must hold at most maxDataRecordEntries
// each and nest at most maxDataRecordDepth deep (the Lua conversion ensures both).
void writeDataRecord(BinaryStream& out, const DataRecord& record);

// Reads one record in stream form into an empty record. False when the stream ends
// inside it or it nests deeper than maxDataRecordDepth; what was read stays in `record`.
// Memory grows only with the bytes actually read, whatever counts the stream claims.
bool readDataRecord(BinaryStream& in, DataRecord& record);

}  // namespace qv
