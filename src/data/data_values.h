#pragma once
// The values of one save or load, laid out by a version's field set: what travels
// between the game thread and a save-data job.

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_record.h"

namespace qv {

// A string that the conversion of a save cut at its first zero byte, as the format's
// strings end there: the first one of its field, for the warning the save gives.
struct DataStringCut {
  std::string field;
  bool tableField = false;  // else a string field
  std::string where;        // "at byte 2", "item 3, at byte 2", "in the value at bag[2].name"
  size_t kept = 0;          // the bytes before the zero byte

  bool operator==(const DataStringCut&) const = default;
};

// Each member in field-set order. Integers of every width are held as 64-bit values and
// numbers as doubles; a data file narrows them to the field's width.
struct DataValues {
  std::vector<bool> bools;
  std::vector<std::vector<bool>> boolLists;
  std::vector<double> numbers;                   // float32 fields first, then float64
  std::vector<std::vector<double>> numberLists;
  std::vector<int64_t> integers;                 // uint8, int16, int32, int64 in that order
  std::vector<std::vector<int64_t>> integerLists;
  std::vector<std::string> strings;
  std::vector<std::vector<std::string>> stringLists;
  std::vector<DataRecord> tables;                // one per table field
  std::vector<DataStringCut> zeroByteCuts;       // a save's: at most one per field, in field-set order

  void clear() { *this = DataValues(); }
  bool operator==(const DataValues&) const = default;
};

// The most elements a list field can hold: its count in a data file is 16 bits wide.
inline constexpr size_t maxDataListLength = 65535;

}  // namespace qv
