#include "data/data_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <type_traits>

#include "core/log.h"
#include "io/binary_coding.h"
#include "io/file_helpers.h"
#include "text/text_utf8.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// Where a value sits, for a writer that has to say which one it changed.
struct FieldPlace {
  std::string_view field;
  size_t item = 0;  // 1-based place in a list field, 0 for a single value
};

// Writes one field kind's values in field-set order, taking non-list values from
// `singles` and lists from `lists` as the fields ask. A record shorter than its field
// set (which the conversion never makes) writes zero values, so the file stays readable.
// `writeOne` takes the value, and its place where it asks for one.
template <class Field, class Single, class List, class WriteOne>
void writeKind(BinaryStream& out, const std::vector<Field>& fields, const std::vector<Single>& singles,
               size_t& singleAt, const std::vector<List>& lists, size_t& listAt, WriteOne&& writeOne) {
  auto write = [&](const Single& value, const Field& field, size_t item) {
    if constexpr (std::is_invocable_v<WriteOne&, const Single&, FieldPlace>) writeOne(value, FieldPlace{field.name, item});
    else writeOne(value);
  };
  for (const Field& field : fields) {
    if (field.isList) {
      static const List none;
      const List& list = listAt < lists.size() ? lists[listAt] : none;
      ++listAt;
      const size_t count = std::min(list.size(), maxDataListLength);
      out.writeInt16(int16_t(uint16_t(count)));
      for (size_t i = 0; i < count; ++i) write(list[i], field, i + 1);
    } else {
      write(singleAt < singles.size() ? singles[singleAt] : Single{}, field, 0);
      ++singleAt;
    }
  }
}

// A string field's value, clipped to what the file's 16-bit length holds at a character's
// start, and the clip said with the field, the save and both lengths: the game's author
// has to find which value outgrew the format.
void writeStringField(BinaryStream& out, const std::string& value, FieldPlace place, std::string_view savePath) {
  std::string_view kept = value;
  if (value.size() > maxString16Bytes) {
    kept = kept.substr(0, utf8CutPoint(value, maxString16Bytes));
    if (!out.quiet) {
      std::string text = "Clipping string field '" + std::string(place.field) + "'";
      if (place.item != 0) text += " (item " + std::to_string(place.item) + ")";
      if (!savePath.empty()) text += " of '" + std::string(savePath) + "'";
      text += ": " + std::to_string(value.size()) + " bytes, the first " + std::to_string(kept.size()) + " kept";
      logMessage("WARNING", text, LogLevel::Warning);
    }
  }
  writeString16(out, kept);
}

// A saved string ends at its first zero byte (the format's strings are read so): a value
// holding one (string.pack output, a cell map) loads back cut there. The conversion cuts
// it and notes the first one of each field; the save says so with the field, the save and
// the length kept, since the save itself succeeds.
void warnZeroByte(const DataStringCut& cut, std::string_view savePath) {
  std::string text = std::string("WARNING: ") + (cut.tableField ? "Table" : "String") + " field '" + cut.field + "'";
  if (!savePath.empty()) text += " of '" + std::string(savePath) + "'";
  text += " holds a zero byte (" + cut.where + "): a saved string ends at its first zero byte, so it loads "
          "back as its first " + std::to_string(cut.kept) + " bytes";
  logMessage("WARNING", text, LogLevel::Warning);
}

// The element reader of a field kind and the fewest bytes one element takes, so a
// claimed count is weighed against the bytes left before anything is sized to it. A file
// that ends inside a field leaves that field's name in `stoppedIn`.
template <class Field, class Single, class List, class ReadOne>
bool readKind(BinaryStream& in, int64_t size, const std::vector<Field>& fields, std::vector<Single>& singles,
              std::vector<List>& lists, int64_t elementBytes, ReadOne&& readOne, const std::string*& stoppedIn) {
  for (const Field& field : fields) {
    stoppedIn = &field.name;
    if (!field.isList) {
      singles.push_back(readOne());
      if (in.stream->atEnd()) return false;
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
    if (in.stream->atEnd()) return false;
  }
  return true;
}

void logFileFailure(const std::string& what, const std::string& path, int error) {
  logMessage("ERROR", what + " '" + path + "': " + saveFileErrorText(error), LogLevel::Error);
}

// The engine's one wording for a file that could not be opened for writing and for a
// rename that failed, whoever does the file work.
void logCreateFailure(const std::string& fileName, int error) {
  logMessage("WARNING", fileName + ": " + saveFileErrorText(error), LogLevel::Warning);
}

void logMoveFailure(const std::string& from, const std::string& to, int error) {
  logMessage("ERROR", "Could not move '" + from + "' to '" + to + "': " + saveFileErrorText(error), LogLevel::Error);
}

bool folderExists(const std::string& folder) {
  std::error_code error;
  return fs::is_directory(folder, error);
}

// ".<anything>.qvst": what temporaryFileName makes, and what engines before it made.
bool isTemporaryFileName(std::string_view name) {
  constexpr std::string_view extension = ".qvst";
  return name.size() > 1 + extension.size() && name.front() == '.' && name.ends_with(extension);
}

// True the first time it is asked about a folder in this run, from any job's thread.
class OncePerFolder {
 public:
  bool first(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return seen_.insert(folder).second;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

// Whether this is the run's first save into `folder`. A temporary file left behind was
// left before this run began (this run's own are never stale), so one look per folder
// finds them all, and a game that saves often does not read its folder every time.
bool firstSaveInto(const std::string& folder) {
  static OncePerFolder scanned;
  return scanned.first(folder);
}

// A process killed in the middle of a save leaves its temporary file, as large as the
// save, and no later run would ever take it up. A file being written is locked by its
// writer, whichever process and PID namespace that is (a process id tells nothing across
// sandboxed copies of a game): only a file nobody holds is removed.
void removeStaleTemporaryFiles(SaveFiles& files, const std::string& folder) {
  if (!firstSaveInto(folder)) return;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (isTemporaryFileName(name)) files.removeAbandoned(folder + name);
  }
}

// 64 bits no other process makes, drawn from the system's entropy for every name: a
// process forked from one that saved before shares its generator's state, and would draw
// the names its parent draws (one left behind by a saver killed mid-save among them). A
// system without entropy still mixes in the time of each draw.
uint64_t randomNameBits() {
  try {
    std::random_device device;
    return uint64_t(device()) << 32 | device();
  } catch (...) {
  }
  thread_local std::mt19937_64 generator(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return generator() ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A save's file stays locked by its writer (the lock outlives the write descriptor's
// close) until it is renamed into place or removed.
class HeldFile {
 public:
  explicit HeldFile(SaveFiles& files) : files_(files) {}
  ~HeldFile() {
    if (held_ >= 0) files_.release(held_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  int hold(int handle) { return files_.hold(handle, held_); }

 private:
  SaveFiles& files_;
  int held_ = -1;
};

// How much a save writes per call: a full disk then shows in one of several writes.
constexpr size_t writePiece = 1 << 16;

// The advisory lock of one data name while a job works on its files, so another copy
// of the game running the same job waits instead of mixing its renames with ours.
// Whoever cannot make the lock for another reason says what that means for its job.
class DataNameLock {
 public:
  DataNameLock(SaveFiles& files, const std::string& folder, const std::string& fileName,
               const std::atomic<bool>* stop)
      : files_(files), path_(folder + lockFileName(fileName)) {
    const int error = files_.lock(path_, handle_, stop);
    if (error == 0) return;
    handle_ = -1;
    error_ = error;
    busy_ = error == EWOULDBLOCK || error == ECANCELED;
    if (error == EWOULDBLOCK)
      logMessage("ERROR", "Could not lock '" + path_ + "': another process kept it for " +
                              std::to_string(lockPatienceMilliseconds / 1000) + " s", LogLevel::Error);
    else if (error == ECANCELED)
      logMessage("ERROR", "Could not lock '" + path_ + "': another process keeps it, and the engine is ending",
                 LogLevel::Error);
  }
  ~DataNameLock() {
    if (handle_ >= 0) files_.unlock(path_, handle_);
  }
  DataNameLock(const DataNameLock&) = delete;
  DataNameLock& operator=(const DataNameLock&) = delete;
  bool held() const { return handle_ >= 0; }
  // Not held because another process kept the name past the patience (or until the
  // engine began to end).
  bool busy() const { return busy_; }
  // Why the lock file could not be made (a folder that cannot be written, a full disk),
  // for the job's own message: "cannot make '<lock>': <reason>".
  std::string failure() const { return "cannot make '" + path_ + "': " + saveFileErrorText(error_); }

 private:
  SaveFiles& files_;
  std::string path_;
  int handle_ = -1;
  int error_ = 0;
  bool busy_ = false;
};

// A job that cannot have its lock logs why as it fails; a load, which goes on without it,
// says so once per folder and run (a game may load every few steps).
bool firstUnlockedLoadIn(const std::string& folder) {
  static OncePerFolder told;
  return told.first(folder);
}

}  // namespace

std::string dataNameProblem(std::string_view name) {
  if (name.empty()) return "";
  if (name.size() > maxDataNameLength)
    return "it is " + std::to_string(name.size()) + " bytes long, the limit is " + std::to_string(maxDataNameLength);
  auto isSpace = [](unsigned char c) { return c == 32 || (c >= 9 && c <= 13); };
  const bool allSpace = std::all_of(name.begin(), name.end(), [&](char c) { return isSpace(c); });
  if (!allSpace && (isSpace(name.front()) || isSpace(name.back()))) return "it starts or ends with whitespace";
  static constexpr std::string_view refused = "#%&{}\\<>*?/$!'\":@+`|=\r\n\t";
  for (char c : name) {
    if (refused.find(c) != std::string_view::npos) return std::string("it holds the character '") + c + "'";
    if (static_cast<signed char>(c) <= 31) return "it holds a control or non-ASCII byte";
  }
  return "";
}

bool isValidDataName(std::string_view name) { return dataNameProblem(name).empty(); }

std::string dataFileName(std::string_view dataName) { return std::string(dataName) + ".qvs"; }
std::string backupFileName(const std::string& fileName) { return fileName + "b"; }
std::string lockFileName(const std::string& fileName) { return fileName + "l"; }

std::string temporaryFileName(std::string_view fileName) {
  // The file's name says whose save it is; the random part keeps apart two copies of a
  // game whose process ids are the same (each in a PID namespace of its own, where the
  // game is process 2 in every copy). A long data name is shortened to fit a file name.
  constexpr size_t randomDigits = 16;
  constexpr std::string_view extension = ".qvst";
  constexpr size_t nameRoom = 255 - 2 - randomDigits - extension.size();
  static constexpr char digits[] = "0123456789abcdef";
  std::string name = ".";
  name += fileName.substr(0, nameRoom);
  name += '.';
  uint64_t bits = randomNameBits();
  for (size_t i = 0; i < randomDigits; ++i, bits >>= 4) name += digits[bits & 15];
  name += extension;
  return name;
}

uint64_t maxDataFileBytes(std::string_view schemaName, const DataSchema& schema) {
  constexpr uint64_t unbounded = UINT64_MAX;
  uint64_t total = 0, largest = 0;
  auto add = [&](uint64_t bytes, uint64_t times = 1) {
    if (total == unbounded || bytes == unbounded || (bytes != 0 && times > (unbounded - total) / bytes)) total = unbounded;
    else total += bytes * times;
  };
  auto fields = [&](const auto& list, uint64_t single, uint64_t element) {
    for (const auto& field : list) add(field.isList ? 2 + maxDataListLength * element : single);
  };
  for (const auto& [version, set] : schema.versions) {
    total = 0;
    add(2 + schemaName.size());
    add(2 + version.size());
    // A bool takes a byte at most (a run shares them), a list's bits a byte each to be safe.
    fields(set.boolFields, 1, 1);
    fields(set.u8Fields, 1, 1);
    fields(set.i16Fields, 2, 2);
    fields(set.i32Fields, 4, 4);
    fields(set.i64Fields, 8, 8);
    fields(set.f32Fields, 4, 4);
    fields(set.f64Fields, 8, 8);
    fields(set.stringFields, 2 + 65535, 2 + 65535);
    add(2);
    // Table records nest without a bound of their own: the engine's limit holds them all.
    if (!set.tableFields.empty()) add(maxDataTableBytes);
    largest = std::max(largest, total);
  }
  return largest;
}

namespace {

// The sizing pass: takes every byte the encoding writes and keeps only where it ends.
class ByteCounter : public Stream {
 public:
  uint64_t write(const void*, uint64_t count) override {
    position_ += int64_t(count);
    end_ = std::max(end_, position_);
    return count;
  }
  void seek(int64_t position) override { position_ = std::max<int64_t>(position, 0); }
  void skip(int64_t offset) override { seek(position_ + offset); }
  int64_t tell() override { return position_; }
  void size() override { cachedSize = end_; }

 private:
  int64_t position_ = 0;
  int64_t end_ = 0;
};

// Writes into a string whose room was reserved beforehand, at the current position (the
// bit coding steps back a byte and writes it again), so it never grows past that room.
class ReservedWriter : public Stream {
 public:
  explicit ReservedWriter(std::string& text) : text_(text) {}
  uint64_t write(const void* buffer, uint64_t count) override {
    if (count == 0) return 0;
    const size_t end = size_t(position_) + size_t(count);
    if (end > text_.size()) text_.resize(end);
    std::memcpy(text_.data() + position_, buffer, count);
    position_ = int64_t(end);
    return count;
  }
  void seek(int64_t position) override { position_ = std::max<int64_t>(position, 0); }
  void skip(int64_t offset) override { seek(position_ + offset); }
  int64_t tell() override { return position_; }
  void size() override { cachedSize = int64_t(text_.size()); }

 private:
  std::string& text_;
  int64_t position_ = 0;
};

void writeDataFile(BinaryStream& out, std::string_view schemaName, std::string_view versionName,
                   const DataFieldSet& set, const DataValues& values, std::string_view savePath) {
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
            [&](const std::string& v, FieldPlace place) { writeStringField(out, v, place, savePath); });

  const size_t tableCount = set.tableFields.size();
  out.writeInt16(int16_t(uint16_t(tableCount)));
  static const DataRecord emptyRecord;
  for (size_t t = 0; t < tableCount; ++t) {
    writeDataRecord(out, t < values.tables.size() ? values.tables[t] : emptyRecord);
  }
  if (!out.quiet)
    for (const DataStringCut& cut : values.zeroByteCuts) warnZeroByte(cut, savePath);
}

}  // namespace

uint64_t encodedDataFileSize(std::string_view schemaName, std::string_view versionName, const DataFieldSet& set,
                             const DataValues& values) {
  BinaryStream out(new ByteCounter);
  out.quiet = true;  // the writing pass says what it clips
  writeDataFile(out, schemaName, versionName, set, values, {});
  return uint64_t(streamLength(*out.stream));
}

std::string encodeDataFile(std::string_view schemaName, std::string_view versionName, const DataFieldSet& set,
                           const DataValues& values, std::string_view savePath) {
  // Sized first and written into that one buffer: a big save grown by doubling and then
  // copied out needed up to three times its size at once.
  std::string bytes;
  bytes.reserve(size_t(encodedDataFileSize(schemaName, versionName, set, values)));
  BinaryStream out(new ReservedWriter(bytes));
  writeDataFile(out, schemaName, versionName, set, values, savePath);
  return bytes;
}

DataResult decodeDataFile(std::string_view bytes, std::string_view schemaName, const DataSchema& schema,
                          DataValues& values, DataFileRead& read) {
  BinaryStream in(openMemoryStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
  if (isNullStream(in.stream)) return DataMissing;
  const int64_t size = int64_t(bytes.size());
  auto corrupt = [&](std::string problem) {
    read.problem = std::move(problem);
    return DataCorrupt;
  };
  const std::string schemaRead = readString16(in);
  if (in.stream->atEnd()) return corrupt("ends inside its schema name");
  if (schemaRead != schemaName)
    return corrupt("names the schema '" + schemaRead + "', not '" + std::string(schemaName) + "'");
  std::string version = readString16(in);
  if (in.stream->atEnd()) return corrupt("ends inside its version name");
  auto found = schema.versions.find(version);
  if (found == schema.versions.end()) {
    read.problem = "names version '" + version + "', which the schema '" + std::string(schemaName) +
                   "' does not list (a save of another release of the game)";
    return DataBadVersion;
  }
  read.version = std::move(version);
  read.fieldSet = &found->second;
  const DataFieldSet& set = found->second;
  // Where a save stops fitting its version's fields tells a changed version (a field
  // added or a type changed in place) from a file cut short.
  const std::string named = "names version '" + read.version + "' but ";
  const std::string* field = nullptr;
  auto endsInside = [&] { return corrupt(named + "ends inside field '" + *field + "'"); };

  auto bit = [&] { return readBit(in); };
  if (!readKind(in, size, set.boolFields, values.bools, values.boolLists, 0, bit, field)) return endsInside();
  auto integers = [&](const auto& fields, int64_t width, auto&& readOne) {
    return readKind(in, size, fields, values.integers, values.integerLists, width, readOne, field);
  };
  if (!integers(set.u8Fields, 1, [&] { return int64_t(in.readByte()); }) ||
      !integers(set.i16Fields, 2, [&] { return int64_t(in.readInt16()); }) ||
      !integers(set.i32Fields, 4, [&] { return int64_t(in.readInt32()); }) ||
      !integers(set.i64Fields, 8, [&] { return in.readInt64(); }))
    return endsInside();
  if (!readKind(in, size, set.f32Fields, values.numbers, values.numberLists, 4, [&] { return double(in.readFloat()); },
                field) ||
      !readKind(in, size, set.f64Fields, values.numbers, values.numberLists, 8, [&] { return in.readDouble(); }, field))
    return endsInside();
  if (!readKind(in, size, set.stringFields, values.strings, values.stringLists, 2, [&] { return readString16(in); },
                field))
    return endsInside();

  const int64_t afterFields = in.stream->tell();
  const uint16_t tableCount = uint16_t(in.readInt16());
  if (in.stream->atEnd()) return corrupt(named + "ends before its table count");
  // Table fields pair with records by position: any other count is no file of this version.
  // Without table fields the count is the file's last two bytes, and anything between is
  // what a changed version added.
  if (tableCount != set.tableFields.size()) {
    if (set.tableFields.empty() && size - afterFields > 2)
      return corrupt(named + "has " + std::to_string(size - afterFields - 2) + " bytes after the last field");
    return corrupt(named + "holds " + std::to_string(tableCount) + " table records where that version has " +
                   std::to_string(set.tableFields.size()) + " table fields");
  }
  for (uint16_t t = 0; t < tableCount; ++t) {
    values.tables.emplace_back();
    if (!readDataRecord(in, values.tables.back()))
      return corrupt(named + "ends inside table field '" + set.tableFields[t].name + "'");
  }
  if (in.stream->tell() != size)
    return corrupt(named + "has " + std::to_string(size - in.stream->tell()) + " bytes after the last field");
  return DataSuccess;
}

DataResult saveDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view bytes, const std::atomic<bool>* stop) {
  // The folder can have gone while the game ran (a player tidying up): make it again.
  if (!folderExists(folder)) ensureDirectory(folder, true);
  DataNameLock lock(files, folder, fileName, stop);
  if (!lock.held()) {
    if (!lock.busy())
      logMessage("ERROR", "Could not save '" + folder + fileName + "': " + lock.failure(), LogLevel::Error);
    return DataMissing;
  }
  removeStaleTemporaryFiles(files, folder);
  const std::string current = folder + fileName;
  const std::string backup = folder + backupFileName(fileName);
  // A save there that this process cannot read (its permissions, say) is the player's
  // progress all the same: this save would make it the backup, and the next one would
  // replace it. It stays until it can be read.
  for (const std::string* path : {&current, &backup}) {
    const int unreadable = files.readable(*path);
    if (unreadable != 0 && unreadable != ENOENT) {
      logMessage("ERROR", "Could not save '" + current + "': '" + *path + "' is there but cannot be read (" +
                              saveFileErrorText(unreadable) + "), and a save would replace it",
                 LogLevel::Error);
      return DataMissing;
    }
  }
  // Made exclusively: a name in use (by a save of another copy that drew the same random
  // part, or one left behind) is never written over; another is drawn, and one left
  // behind by a saver that is gone is taken away.
  std::string temporaryName, temporary;
  int handle = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
    temporaryName = temporaryFileName(fileName);
    temporary = folder + temporaryName;
    error = files.create(temporary, handle);
    if (error == EEXIST) files.removeAbandoned(temporary);
  }
  if (error != 0) {
    logCreateFailure(temporaryName, error);
    return DataMissing;
  }
  // Lets the lock go as the function returns, after a failure's removal below and after
  // the renames: no sweep takes the file for abandoned while it is ours.
  HeldFile held(files);
  auto giveUp = [&]() {
    files.remove(temporary);
    return DataMissing;
  };
  auto giveUpOn = [&](const char* what, const std::string& path, int error) {
    logFileFailure(what, path, error);
    return giveUp();
  };
  if ((error = held.hold(handle)) != 0) {
    files.close(handle);
    logCreateFailure(temporaryName, error);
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
    logMoveFailure(current, backup, error);
    return giveUp();
  }
  if ((error = files.rename(temporary, current, true)) != 0) {
    logMoveFailure(temporary, current, error);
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

// What one read of a save's current file or backup found besides its result.
struct FileOutcome {
  DataResult result = DataMissing;
  bool missing = false;      // not there
  bool unreadable = false;   // there, but the read failed (a permission, a passing error)
  std::string problem;       // after the file's name: what it is, when not a save of the schema
};

// A file with more bytes than any save of the schema holds, judged by its head as the
// names order it: a version the schema lacks is a save of another release (a newer one
// with longer fields or more of them), which a script must not take for damage and start
// afresh over; with a version the schema lists, the file cannot be that version's.
DataResult namesOfTooLargeFile(std::string_view head, std::string_view schemaName, const DataSchema& schema,
                               uint64_t limit, std::string& problem) {
  DataValues scratch;
  DataFileRead read;
  const DataResult result = decodeDataFile(head, schemaName, schema, scratch, read);
  if (result == DataBadVersion) {
    problem = read.problem;
    return DataBadVersion;
  }
  // A head shorter than its limit is the whole file, and the read says where it stopped
  // fitting (a field added to a version in place, in a later release).
  if (result == DataCorrupt && head.size() < saveFileHeadBytes) problem = read.problem;
  else problem = "is larger than any save of the schema (" + std::to_string(limit) + " bytes)";
  return DataCorrupt;
}

// The file's result. A file that is there but cannot be read (a permission) is a save
// all the same: it reads badVersion, as a save this game cannot read now, since a script
// told "missing" would start afresh and its saves would replace the file.
FileOutcome readOneFile(SaveFiles& files, const std::string& path, std::string_view schemaName,
                        const DataSchema& schema, DataValues& values, DataFileRead& read,
                        const std::atomic<bool>* stop) {
  FileOutcome outcome;
  std::string bytes;
  const uint64_t limit = maxDataFileBytes(schemaName, schema);
  const int error = files.readAll(path, bytes, limit, stop);
  outcome.missing = error == ENOENT;
  if (error == saveFileNotRegular) {
    // A FIFO, a device or a folder under the name is no save of the schema.
    outcome.result = DataCorrupt;
    outcome.problem = "is not a regular file";
  } else if (error == saveFileTooLarge) {
    outcome.result = namesOfTooLargeFile(bytes, schemaName, schema, limit, outcome.problem);
  } else if (error == ECANCELED || outcome.missing) {
    // A read stopped because the engine is ending is no failure worth a line.
    outcome.result = DataMissing;
  } else if (error != 0) {
    logFileFailure("Could not read", path, error);
    outcome.result = DataBadVersion;
    outcome.unreadable = true;
    outcome.problem = "cannot be read: " + saveFileErrorText(error);
  } else {
    outcome.result = decodeDataFile(bytes, schemaName, schema, values, read);
    outcome.problem = read.problem;
  }
  return outcome;
}

// The one line of a load that neither file rescued, naming each file and where it stopped
// fitting: a version changed in place in a game's update shows on its first test. A read
// that failed has said why already, and a file that is not there needs no line.
void logUnloadedSave(const std::string& current, const std::string& backup, const FileOutcome& first,
                     const FileOutcome& second, DataResult result) {
  auto readAndWrong = [](const FileOutcome& o) { return !o.missing && !o.unreadable && o.result != DataMissing; };
  if (!readAndWrong(first) && !readAndWrong(second)) return;
  auto state = [](const FileOutcome& o) { return o.missing ? std::string("is not there") : o.problem; };
  std::string text = "Could not load '" + current + "': it " + state(first);
  if (second.missing) text += ", and it has no backup";
  else if (!first.missing && second.problem == first.problem) text += ", and its backup '" + backup + "' likewise";
  else text += ", and its backup '" + backup + "' " + state(second);
  if (result == DataCorrupt) logMessage("ERROR", text, LogLevel::Error);
  else logMessage("WARNING", "WARNING: " + text, LogLevel::Warning);
}

}  // namespace

DataResult loadDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view schemaName, const DataSchema& schema, DataValues& values,
                        DataFileRead& read, const std::atomic<bool>* stop) {
  // Without a folder there is nothing to read, and no other process saving into it.
  std::optional<DataNameLock> lock;
  bool locked = false;
  if (folderExists(folder)) {
    lock.emplace(files, folder, fileName, stop);
    // Another copy of the game works on the name: its save is there, and a script told
    // "missing" could start afresh and write over it once the other copy lets go.
    if (lock->busy()) return DataBadVersion;
    locked = lock->held();
    // A lock that cannot be made for any other reason (a save folder that cannot be
    // written, a full disk) must not hide the save: a script told "missing" would start
    // a new game over the player's progress. A load writes nothing, so it reads without
    // the lock, and only leaves the repair of a damaged file to a run that has it.
    if (!locked && firstUnlockedLoadIn(folder))
      logMessage("WARNING", "WARNING: Reading the saves in '" + folder + "' without their locks: " + lock->failure(),
                 LogLevel::Warning);
  }
  const std::string current = folder + fileName;
  const std::string backup = folder + backupFileName(fileName);
  const FileOutcome first = readOneFile(files, current, schemaName, schema, values, read, stop);
  if (first.result == DataSuccess) return DataSuccess;

  values.clear();
  read = DataFileRead();
  const FileOutcome second = readOneFile(files, backup, schemaName, schema, values, read, stop);
  if (second.result == DataSuccess) {
    // The backup takes the current name where that holds nothing worth keeping: no file
    // (a save cut between its renames, a file deleted by hand) or a corrupt one, which
    // the backup replaces in one step. A current file from a newer game (a version this
    // one lacks) or one unreadable for now stays: replacing it would lose that save.
    bool restored = false;
    if (locked && (first.missing || first.result == DataCorrupt)) {
      const int error = files.rename(backup, current, !first.missing);
      restored = error == 0;
      if (restored) files.syncFolder(folder);
      else logMoveFailure(backup, current, error);
    }
    // The player's latest progress is gone: the game goes on from the save before it, and
    // whoever looks for why finds it here.
    if (first.result == DataCorrupt)
      logMessage("WARNING",
                 "WARNING: The save '" + current + "' is damaged: its backup '" + backup + "', the save before it, " +
                     (restored ? "was loaded and put in its place" : "was loaded (the damaged file stays)"),
                 LogLevel::Warning);
    return DataSuccess;
  }
  const DataResult result = first.result == DataMissing ? second.result : first.result;
  if (result == DataCorrupt || result == DataBadVersion) logUnloadedSave(current, backup, first, second, result);
  return result;
}

DataResult deleteDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                          const std::atomic<bool>* stop) {
  std::optional<DataNameLock> lock;
  if (folderExists(folder)) {
    lock.emplace(files, folder, fileName, stop);
    if (!lock->held()) {
      if (!lock->busy())
        logMessage("ERROR", "Could not delete '" + folder + fileName + "': " + lock->failure(), LogLevel::Error);
      return DataMissing;
    }
  }
  auto removeOne = [&](const std::string& path) {
    int error = files.remove(path);
    if (error == 0 || error == ENOENT) return true;
    logMessage("ERROR", "Could not delete '" + path + "'", LogLevel::Error);
    return false;
  };
  if (!removeOne(folder + fileName)) return DataMissing;
  return removeOne(folder + backupFileName(fileName)) ? DataSuccess : DataMissing;
}

}  // namespace qv
