/*
 * Turns a DataRecord into its stream form and back, and compares records. writeRecord and
 * readRecord mirror each other and must change together: ten presence bits, a bit for the index
 * width if an indexed list is in use, the counts of the lists present, the bool values as bits,
 * the bool keys, then the other kinds as keys with values. Both call themselves for nested
 * records, with a depth that the public functions start at 0. The stream carries no type tags, so
 * a read out of step garbles what follows.
 */
#include "data/data_record.h"

#include <algorithm>

#include "io/binary_coding.h"

namespace qv {
namespace {

// The lists in stream order, the order of the presence bits and of everything after.
enum StreamList {
  // Integers come before numbers here, although DataRecord declares numbers first. These values
  // index `counts` and `present`, so a changed order changes the format.
  NamedBools, IndexedBools, NamedIntegers, IndexedIntegers, NamedNumbers,
  IndexedNumbers, NamedStrings, IndexedStrings, NamedRecords, IndexedRecords, StreamListCount
};

// Caps the count at 65535, as a bare cast would turn 65536 entries into 0. The presence bits, the
// counts and the writer's loops all rest on it, so they agree, and entries past the cap are left
// out.
template <class List> uint16_t entryCount(const List& list) {
  return uint16_t(std::min(list.size(), maxDataRecordEntries));
}

// The narrow form keeps just the low byte, so `wide` must be true if any index of the record
// exceeds 255.
void writeIndex(BinaryStream& out, uint64_t index, bool wide) {
  if (wide) out.writeInt64(int64_t(index));
  else out.writeByte(uint8_t(index));
}

uint64_t readIndex(BinaryStream& in, bool wide) { return wide ? uint64_t(in.readInt64()) : in.readByte(); }

// Overloads chosen by the entry's value type, so that one generic callback serves integers,
// numbers and strings. Each readValue must take in exactly what its writeValue puts out.
void writeValue(BinaryStream& out, int64_t value) { out.writeInt64(value); }
void writeValue(BinaryStream& out, double value) { out.writeDouble(value); }
void writeValue(BinaryStream& out, const std::string& value) { writePackedString(out, value); }
void readValue(BinaryStream& in, int64_t& value) { value = in.readInt64(); }
void readValue(BinaryStream& in, double& value) { value = in.readDouble(); }
void readValue(BinaryStream& in, std::string& value) { value = readPackedString(in); }

void writeRecord(BinaryStream& out, const DataRecord& record, int depth);

// One kind's named entries, then its indexed entries: key, then value.
template <class T, class WriteValue>
void writePair(BinaryStream& out, const std::vector<NamedEntry<T>>& named,
               const std::vector<IndexedEntry<T>>& indexed, bool wide, WriteValue&& writeOne) {
  for (uint16_t i = 0; i < entryCount(named); ++i) {
    writePackedString(out, named[i].name);
    writeOne(named[i].value);
  }
  for (uint16_t i = 0; i < entryCount(indexed); ++i) {
    writeIndex(out, indexed[i].index, wide);
    writeOne(indexed[i].value);
  }
}

void writeRecord(BinaryStream& out, const DataRecord& record, int depth) {
  // Below the depth limit a record is written empty, so the stream still reads back.
  static const DataRecord emptyRecord;
  const DataRecord& r = depth >= maxDataRecordDepth ? emptyRecord : record;
  const uint16_t counts[StreamListCount] = {
      entryCount(r.namedBools),     entryCount(r.indexedBools),   entryCount(r.namedIntegers),
      entryCount(r.indexedIntegers), entryCount(r.namedNumbers),  entryCount(r.indexedNumbers),
      entryCount(r.namedStrings),   entryCount(r.indexedStrings), entryCount(r.namedRecords),
      entryCount(r.indexedRecords)};
  for (uint16_t count : counts) writeBit(out, count != 0);
  bool anyIndexed = false;
  uint64_t largest = 0;
  // One width serves all five indexed lists: indexes 3 and 255 take a byte each, but 3 and 256
  // take eight bytes each. A negative key such as -1 is a huge unsigned value here and so widens
  // them too.
  auto widen = [&](const auto& list) {
    for (uint16_t i = 0; i < entryCount(list); ++i) {
      anyIndexed = true;
      largest = std::max(largest, list[i].index);
    }
  };
  widen(r.indexedBools);
  widen(r.indexedIntegers);
  widen(r.indexedNumbers);
  widen(r.indexedStrings);
  widen(r.indexedRecords);
  const bool wide = largest > 255;
  // The reader expects this bit exactly when an indexed list has its presence bit set, which is
  // the same condition.
  if (anyIndexed) writeBit(out, wide);
  // A count above 32767 goes out as a negative number and the reader's cast restores it: 40000
  // travels as -25536.
  for (uint16_t count : counts)
    if (count) out.writeInt16(int16_t(count));

  // Values and keys both go named first, then indexed, so the n-th bit belongs to the n-th key.
  for (uint16_t i = 0; i < counts[NamedBools]; ++i) writeBit(out, r.namedBools[i].value);
  for (uint16_t i = 0; i < counts[IndexedBools]; ++i) writeBit(out, r.indexedBools[i].value);
  for (uint16_t i = 0; i < counts[NamedBools]; ++i) writePackedString(out, r.namedBools[i].name);
  for (uint16_t i = 0; i < counts[IndexedBools]; ++i) writeIndex(out, r.indexedBools[i].index, wide);
  auto plain = [&](const auto& value) { writeValue(out, value); };
  writePair(out, r.namedIntegers, r.indexedIntegers, wide, plain);
  writePair(out, r.namedNumbers, r.indexedNumbers, wide, plain);
  writePair(out, r.namedStrings, r.indexedStrings, wide, plain);
  writePair(out, r.namedRecords, r.indexedRecords, wide,
            [&](const DataRecord& nested) { writeRecord(out, nested, depth + 1); });
}

bool readRecord(BinaryStream& in, DataRecord& record, int depth);

// Reads `count` entries of one list, one at a time: a stream that claims more than it
// holds ends the loop at its end instead of sizing lists to the claim.
template <class Entry, class ReadEntry>
bool readEntries(BinaryStream& in, std::vector<Entry>& list, uint16_t count, ReadEntry&& readOne) {
  for (uint32_t i = 0; i < count; ++i) {
    // Added before it is read, so a failed read leaves a partly filled last entry in the list.
    list.emplace_back();
    if (!readOne(list.back()) || in.stream->atEnd()) return false;
  }
  return true;
}

bool readRecord(BinaryStream& in, DataRecord& r, int depth) {
  if (depth >= maxDataRecordDepth) return false;
  bool present[StreamListCount];
  for (bool& bit : present) bit = readBit(in);
  const bool anyIndexed = present[IndexedBools] || present[IndexedIntegers] || present[IndexedNumbers] ||
                          present[IndexedStrings] || present[IndexedRecords];
  const bool wide = anyIndexed && readBit(in);
  // Lists without a presence bit keep a count of 0, so the reads below need no test for them.
  uint16_t counts[StreamListCount] = {};
  for (int list = 0; list < StreamListCount; ++list)
    if (present[list]) counts[list] = uint16_t(in.readInt16());
  if (in.stream->atEnd()) return false;

  // The bool values come before their keys.
  std::vector<bool> bits;
  // The sum can reach 131070, which does not fit in 16 bits.
  for (uint32_t i = 0; i < uint32_t(counts[NamedBools]) + counts[IndexedBools]; ++i) {
    bits.push_back(readBit(in));
    if (in.stream->atEnd()) return false;
  }
  // One cursor runs through both key loops: with two named bools and one indexed, the named
  // entries take bits 0 and 1 and the indexed one takes bit 2.
  size_t bit = 0;
  if (!readEntries(in, r.namedBools, counts[NamedBools], [&](NamedEntry<bool>& e) {
        e.name = readPackedString(in);
        e.value = bits[bit++];
        return true;
      }))
    return false;
  if (!readEntries(in, r.indexedBools, counts[IndexedBools], [&](IndexedEntry<bool>& e) {
        e.index = readIndex(in, wide);
        e.value = bits[bit++];
        return true;
      }))
    return false;

  auto readKind = [&](auto& named, auto& indexed, uint16_t namedCount, uint16_t indexedCount, auto&& readOne) {
    return readEntries(in, named, namedCount,
                       [&](auto& e) {
                         e.name = readPackedString(in);
                         return readOne(e.value);
                       }) &&
           readEntries(in, indexed, indexedCount, [&](auto& e) {
             e.index = readIndex(in, wide);
             return readOne(e.value);
           });
  };
  // A plain value reports no failure itself; readEntries tests for the stream's end after each
  // entry.
  auto plain = [&](auto& value) {
    readValue(in, value);
    return true;
  };
  // The chain runs left to right, so it fixes the read order, which must match the writePair calls
  // in writeRecord. The first failure skips the rest.
  return readKind(r.namedIntegers, r.indexedIntegers, counts[NamedIntegers], counts[IndexedIntegers], plain) &&
         readKind(r.namedNumbers, r.indexedNumbers, counts[NamedNumbers], counts[IndexedNumbers], plain) &&
         readKind(r.namedStrings, r.indexedStrings, counts[NamedStrings], counts[IndexedStrings], plain) &&
         readKind(r.namedRecords, r.indexedRecords, counts[NamedRecords], counts[IndexedRecords],
                  [&](DataRecord& nested) { return readRecord(in, nested, depth + 1); }) &&
         !in.stream->atEnd();
}

}  // namespace

bool DataRecord::empty() const {
  return namedBools.empty() && indexedBools.empty() && namedNumbers.empty() && indexedNumbers.empty() &&
         namedIntegers.empty() && indexedIntegers.empty() && namedStrings.empty() && indexedStrings.empty() &&
         namedRecords.empty() && indexedRecords.empty();
}

// Lists compare element by element, so the same entries in another order make two records unequal,
// and a record holding a NaN differs from its own copy.
bool DataRecord::operator==(const DataRecord& other) const {
  return namedBools == other.namedBools && indexedBools == other.indexedBools &&
         namedNumbers == other.namedNumbers && indexedNumbers == other.indexedNumbers &&
         namedIntegers == other.namedIntegers && indexedIntegers == other.indexedIntegers &&
         namedStrings == other.namedStrings && indexedStrings == other.indexedStrings &&
         namedRecords == other.namedRecords && indexedRecords == other.indexedRecords;
}

void writeDataRecord(BinaryStream& out, const DataRecord& record) { writeRecord(out, record, 0); }

// Entries are appended, so anything already in `record` would stay ahead of what is read.
bool readDataRecord(BinaryStream& in, DataRecord& record) { return readRecord(in, record, 0); }

}  // namespace qv
