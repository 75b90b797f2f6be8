#include "data/data_file.h"

#include <algorithm>
#include <cerrno>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/file_helpers.h"

namespace qv {
namespace {

// Writes one field kind's values in field-set order, taking non-list values from
// `singles` and lists from `lists` as the fields ask. A record shorter than its field
// set (which the conversion never makes) writes zero values, so the file stays readable.
template <class Field, class Single, class List, class WriteOne>
void writeKind(BinaryStream& out, const std::vector<Field>& fields, const std::vector<Single>& singles,
               size_t& singleAt, const std::vector<List>& lists, size_t& listAt, WriteOne&& writeOne) {
  for (const Field& field : fields) {
    if (field.isList) {
      static const List none;
      const List& list = listAt < lists.size() ? lists[listAt] : none;
      ++listAt;
      const size_t count = std::min(list.size(), maxDataListLength);
      out.writeInt16(int16_t(uint16_t(count)));
      for (size_t i = 0; i < count; ++i) writeOne(list[i]);
    } else {
      writeOne(singleAt < singles.size() ? singles[singleAt] : Single{});
      ++singleAt;
    }
  }
}

// The element reader of a field kind and the fewest bytes one element takes, so a
// claimed count is weighed against the bytes left before anything is sized to it.
template <class Field, class Single, class List, class ReadOne>
bool readKind(BinaryStream& in, int64_t size, const std::vector<Field>& fields, std::vector<Single>& singles,
              std::vector<List>& lists, int64_t elementBytes, ReadOne&& readOne) {
  for (const Field& field : fields) {
    if (!field.isList) {
      singles.push_back(readOne());
      continue;
    }
    const uint16_t count = uint16_t(in.readInt16());
    if (in.stream->atEnd()) return false;
    const int64_t left = size - in.stream->tell();
    // Bools take a bit each: a claim of more bits than the bytes left hold is a short file.
    const int64_t needed = elementBytes > 0 ? int64_t(count) * elementBytes : (int64_t(count) + 7) / 8;
    if (needed > left) return false;
    List list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) list.push_back(readOne());
    lists.push_back(std::move(list));
  }
  return !in.stream->atEnd();
}

void logFileFailure(const std::string& what, const std::string& path, int error) {
  logMessage("ERROR", what + " '" + path + "': " + saveFileErrorText(error), LogLevel::Error);
}

// The engine's one wording for a file that could not be opened for writing and for a
// rename that failed, whoever does the file work.
void logCreateFailure(const std::string& fileName, int error) {
  logMessage("WARNING", fileName + ": " + saveFileErrorText(error), LogLevel::Warning);
}

void logMoveFailure(const std::string& from, const std::string& to) {
  logMessage("ERROR", "Could not move '" + from + "' to '" + to + "'", LogLevel::Error);
}

// How much a save writes per call: a full disk then shows in one of several writes.
constexpr size_t writePiece = 1 << 16;

}  // namespace

bool isValidDataName(std::string_view name) {
  if (name.empty()) return true;
  if (name.size() > maxDataNameLength) return false;
  auto isSpace = [](unsigned char c) { return c == 32 || (c >= 9 && c <= 13); };
  const bool allSpace = std::all_of(name.begin(), name.end(), [&](char c) { return isSpace(c); });
  if (!allSpace && (isSpace(name.front()) || isSpace(name.back()))) return false;
  static constexpr std::string_view refused = "#%&{}\\<>*?/$!'\":@+`|=\r\n\t";
  for (char c : name) {
    if (refused.find(c) != std::string_view::npos) return false;
    if (static_cast<signed char>(c) <= 31) return false;
  }
  return true;
}

std::string dataFileName(std::string_view dataName) { return std::string(dataName) + ".qvs"; }
std::string backupFileName(const std::string& fileName) { return fileName + "b"; }
std::string temporaryFileName(const std::string& fileName) { return fileName + "t"; }

std::string encodeDataFile(std::string_view schemaName, std::string_view versionName, const DataFieldSet& set,
                           const DataValues& values) {
  auto* writer = new MemoryWriter;
  BinaryStream out(writer);
  writeString16(out, schemaName);
  writeString16(out, versionName);

  size_t single = 0, list = 0;
  auto bit = [&](bool value) { writeBit(out, value); };
  writeKind(out, set.boolFields, values.bools, single, values.boolLists, list, bit);

  single = list = 0;
  writeKind(out, set.u8Fields, values.integers, single, values.integerLists, list,
            [&](int64_t v) { out.writeByte(uint8_t(v)); });
  writeKind(out, set.i16Fields, values.integers, single, values.integerLists, list,
            [&](int64_t v) { out.writeInt16(int16_t(v)); });
  writeKind(out, set.i32Fields, values.integers, single, values.integerLists, list,
            [&](int64_t v) { out.writeInt32(int32_t(v)); });
  writeKind(out, set.i64Fields, values.integers, single, values.integerLists, list,
            [&](int64_t v) { out.writeInt64(v); });

  single = list = 0;
  writeKind(out, set.f32Fields, values.numbers, single, values.numberLists, list,
            [&](double v) { out.writeFloat(float(v)); });
  writeKind(out, set.f64Fields, values.numbers, single, values.numberLists, list,
            [&](double v) { out.writeDouble(v); });

  single = list = 0;
  writeKind(out, set.stringFields, values.strings, single, values.stringLists, list,
            [&](const std::string& v) { writeString16(out, v); });

  const size_t tableCount = set.tableFields.size();
  out.writeInt16(int16_t(uint16_t(tableCount)));
  static const DataRecord emptyRecord;
  for (size_t t = 0; t < tableCount; ++t) writeDataRecord(out, t < values.tables.size() ? values.tables[t] : emptyRecord);
  return writer->text();
}

DataResult decodeDataFile(std::string_view bytes, std::string_view schemaName, const DataSchema& schema,
                          DataValues& values, DataFileRead& read) {
  BinaryStream in(openMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
  if (isNullStream(in.stream)) return DataMissing;
  const int64_t size = int64_t(bytes.size());
  if (readString16(in) != schemaName || in.stream->atEnd()) return DataCorrupt;
  std::string version = readString16(in);
  if (in.stream->atEnd()) return DataCorrupt;
  auto found = schema.versions.find(version);
  if (found == schema.versions.end()) return DataBadVersion;
  read.version = std::move(version);
  read.fieldSet = &found->second;
  const DataFieldSet& set = found->second;

  auto bit = [&] { return readBit(in); };
  if (!readKind(in, size, set.boolFields, values.bools, values.boolLists, 0, bit)) return DataCorrupt;
  auto integers = [&](const auto& fields, int64_t width, auto&& readOne) {
    return readKind(in, size, fields, values.integers, values.integerLists, width, readOne);
  };
  if (!integers(set.u8Fields, 1, [&] { return int64_t(in.readByte()); }) ||
      !integers(set.i16Fields, 2, [&] { return int64_t(in.readInt16()); }) ||
      !integers(set.i32Fields, 4, [&] { return int64_t(in.readInt32()); }) ||
      !integers(set.i64Fields, 8, [&] { return in.readInt64(); }))
    return DataCorrupt;
  if (!readKind(in, size, set.f32Fields, values.numbers, values.numberLists, 4, [&] { return double(in.readFloat()); }) ||
      !readKind(in, size, set.f64Fields, values.numbers, values.numberLists, 8, [&] { return in.readDouble(); }))
    return DataCorrupt;
  if (!readKind(in, size, set.stringFields, values.strings, values.stringLists, 2, [&] { return readString16(in); }))
    return DataCorrupt;

  const uint16_t tableCount = uint16_t(in.readInt16());
  // Table fields pair with records by position: any other count is no file of this version.
  if (in.stream->atEnd() || tableCount != set.tableFields.size()) return DataCorrupt;
  for (uint16_t t = 0; t < tableCount; ++t) {
    values.tables.emplace_back();
    if (!readDataRecord(in, values.tables.back())) return DataCorrupt;
  }
  if (in.stream->tell() != size) return DataCorrupt;
  return DataSuccess;
}

DataResult saveDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view bytes) {
  const std::string current = folder + fileName;
  const std::string backup = folder + backupFileName(fileName);
  const std::string temporary = folder + temporaryFileName(fileName);
  auto giveUp = [&]() {
    files.remove(temporary);
    return DataMissing;
  };
  auto giveUpOn = [&](const char* what, const std::string& path, int error) {
    logFileFailure(what, path, error);
    return giveUp();
  };

  int handle = -1;
  int error = files.create(temporary, handle);
  // The folder can have gone while the game ran (a player tidying up): make it again.
  if (error == ENOENT && ensureDirectory(folder, true)) error = files.create(temporary, handle);
  if (error != 0) {
    logCreateFailure(temporaryFileName(fileName), error);
    return giveUp();
  }
  for (size_t at = 0; at < bytes.size() && error == 0; at += writePiece)
    error = files.write(handle, bytes.data() + at, std::min(writePiece, bytes.size() - at));
  const char* what = "Could not write";
  if (error == 0) {
    error = files.sync(handle);
    what = "Could not flush";
  }
  // The descriptor goes in every case; a failing close can be the first sign of a
  // write that never reached the disk.
  int closed = files.close(handle);
  if (error == 0 && closed != 0) {
    error = closed;
    what = "Could not close";
  }
  if (error != 0) return giveUpOn(what, temporary, error);

  // The current file becomes the backup (the older backup goes only now, once the new
  // bytes are safe), then the new file becomes the current one.
  error = files.rename(current, backup, true);
  if (error != 0 && error != ENOENT) {
    logMoveFailure(current, backup);
    return giveUp();
  }
  if (files.rename(temporary, current, true) != 0) {
    logMoveFailure(temporary, current);
    return giveUp();
  }
  if ((error = files.syncFolder(folder)) != 0) {
    // Both renames happened, but the disk may not hold them yet: the save is not sure.
    logFileFailure("Could not flush", folder, error);
    return DataMissing;
  }
  return DataSuccess;
}

namespace {

// The file's result, with `missing` telling a file that is not there apart from one
// that could not be read (a passing error, a permission) or failed its checks.
DataResult readOneFile(SaveFiles& files, const std::string& path, std::string_view schemaName,
                       const DataSchema& schema, DataValues& values, DataFileRead& read, bool& missing) {
  std::string bytes;
  int error = files.readAll(path, bytes);
  missing = error == ENOENT;
  if (error != 0) {
    if (!missing) logFileFailure("Could not read", path, error);
    return DataMissing;
  }
  return decodeDataFile(bytes, schemaName, schema, values, read);
}

}  // namespace

DataResult loadDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view schemaName, const DataSchema& schema, DataValues& values,
                        DataFileRead& read) {
  const std::string current = folder + fileName;
  const std::string backup = folder + backupFileName(fileName);
  bool currentMissing = false, backupMissing = false;
  const DataResult first = readOneFile(files, current, schemaName, schema, values, read, currentMissing);
  if (first == DataSuccess) return DataSuccess;

  values.clear();
  read = DataFileRead();
  const DataResult second = readOneFile(files, backup, schemaName, schema, values, read, backupMissing);
  if (second == DataSuccess) {
    // The backup takes the current name only where there is none: a save cut between
    // its two renames, or a file deleted by hand. A current file that failed stays
    // for the next save to rotate, or for the game version that can read it.
    if (currentMissing) {
      if (files.rename(backup, current, false) == 0) files.syncFolder(folder);
      else logMoveFailure(backup, current);
    }
    return DataSuccess;
  }
  if (first == DataMissing) return second;
  return first;
}

DataResult deleteDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName) {
  auto removeOne = [&](const std::string& path) {
    int error = files.remove(path);
    if (error == 0 || error == ENOENT) return true;
    logMessage("ERROR", "Could not delete '" + path + "'", LogLevel::Error);
    return false;
  };
  if (!removeOne(folder + fileName)) return DataMissing;
  const bool backupGone = removeOne(folder + backupFileName(fileName));
  removeOne(folder + temporaryFileName(fileName));
  return backupGone ? DataSuccess : DataMissing;
}

}  // namespace qv
