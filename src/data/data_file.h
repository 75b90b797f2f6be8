#pragma once
// Data files: one file per data name in the save folder, laid out by a schema version,
// with the previous save kept beside it as a backup. A save never puts the last good
// copy at risk: the new bytes go to a temporary file that is checked, flushed and synced
// before the renames that put it in place.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/data_schema.h"
#include "data/data_values.h"
#include "platform/save_files.h"

namespace qv {

enum DataResult : int32_t { DataSuccess = 0, DataMissing = 1, DataBadVersion = 2, DataCorrupt = 3 };

// A data name becomes a file name: the name + ".qvs", its backup + "b". Longer names
// than this would put the backup's name past the file system's 255 bytes.
inline constexpr size_t maxDataNameLength = 250;

// No whitespace at either end (a name of whitespace only passes), none of the bytes
// # % & { } \ < > * ? / $ ! ' " : @ + ` | = CR LF TAB, no byte below 32 or above 127,
// and at most maxDataNameLength bytes. The empty name is valid.
bool isValidDataName(std::string_view name);
// Why a name is not valid, for the script's error ("" for a valid name).
std::string dataNameProblem(std::string_view name);

std::string dataFileName(std::string_view dataName);  // name + ".qvs"
std::string backupFileName(const std::string& fileName);  // + "b"
std::string lockFileName(const std::string& fileName);  // + "l", there while a job runs
// A new name for the temporary file of a save of `fileName`: "." + the file's name (its
// first 232 bytes) + "." + 16 random hexadecimal digits + ".qvst".
std::string temporaryFileName(std::string_view fileName);

// The most bytes the table records of one file take together. Records nest without a
// bound of their own, so this is a limit of the engine's: 64 MiB, far beyond the progress,
// inventories and settings a game keeps in tables, and still read in well under a
// second. A save past it is refused, so every save written loads back.
inline constexpr uint64_t maxDataTableBytes = uint64_t(64) << 20;

// The most bytes a file of any version of `schema` can hold, its table records taking
// maxDataTableBytes at most: a load reads no more, and a save writes no more.
uint64_t maxDataFileBytes(std::string_view schemaName, const DataSchema& schema);

// The bytes of a data file: schema and version names, the values by `fieldSet`, the
// table count and records. A string field past 65535 bytes is clipped at a character's
// start, with a warning ("Clipping string field ...") naming the field, the save
// (`savePath`, when given) and the lengths; each of the conversion's `zeroByteCuts` is
// said as "String field 'cells' of '<savePath>' holds a zero byte (at byte 2): ...". The
// result is allocated once, at its final size.
std::string encodeDataFile(std::string_view schemaName, std::string_view versionName, const DataFieldSet& fieldSet,
                           const DataValues& values, std::string_view savePath = {});

// How many bytes encodeDataFile makes of the same arguments, without making them.
uint64_t encodedDataFileSize(std::string_view schemaName, std::string_view versionName, const DataFieldSet& fieldSet,
                             const DataValues& values);

// What a read found besides its result.
struct DataFileRead {
  std::string version;                  // the file's version name, once known
  const DataFieldSet* fieldSet = nullptr;  // that version's fields in `schema`
  // Why a file is corrupt or of a version the schema lacks, after the file's name: "names
  // version 'v1' but ends inside field 'gems'", "... has 4 bytes after the last field".
  std::string problem;
};

// Reads a whole data file's bytes, appending to `values`: DataCorrupt for another schema
// name, a short file, an unreadable record, a table count other than the version's table
// fields, or bytes after the data; DataBadVersion for a version the schema lacks.
DataResult decodeDataFile(std::string_view bytes, std::string_view schemaName, const DataSchema& schema,
                          DataValues& values, DataFileRead& read);

// Puts `bytes` in place as `fileName` in `folder` (ending in "/"): a temporary file
// written, flushed and synced, the current file renamed to the backup, the temporary
// file to the current one, the folder synced. On any failure the temporary file is
// removed, the failure logged and DataMissing returned; the current file and the backup
// are left as they were unless the failure came between the two renames, when the
// backup holds the last good save and the current file is missing (which a load
// repairs).
// The temporary file is made exclusively and stays locked until it is renamed or
// removed. Before the run's first write into a folder, the temporary files that no
// process holds (their writer killed in the middle of a save) are removed from it.
// Each of the three holds the data name's lock (lockFileName) while it works. A save or
// delete that cannot get it returns DataMissing, after "Could not lock" (another process
// kept it, or `stop` was set while it waited for that process) or "Could not save/delete
// '<file>': cannot make '<lock>': <reason>"; a load: see below. A current file or backup
// that is there but cannot be read (readable) is never replaced: the save returns
// DataMissing after "Could not save '<file>': '<path>' is there but cannot be read ...".
DataResult saveDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view bytes, const std::atomic<bool>* stop = nullptr);

// Reads `fileName`, else its backup. The backup's data is taken when the current file
// fails; it is restored as the current file when that is missing or corrupt (not a
// regular file included). A current file that is unreadable for now, or from a newer
// game, stays. The result is the current file's, or the backup's when the current file
// is missing or the backup was taken; a file that is there but cannot be read counts as
// DataBadVersion (a save, not one to start afresh over). A DataCorrupt or DataBadVersion
// result that a file's contents gave logs one line naming both files and what each was
// found to be ("it names version 'v1' but ends inside field 'gems', and its backup
// '<backup>' likewise"). A name another process holds past the lock's
// patience is DataBadVersion, as a save this game cannot read now: not DataMissing,
// which would tell the script there is no save to keep. A lock that cannot be made for
// any other reason (a read-only folder) is read past: the files are read without it
// (said once per folder), and nothing is moved. Once `stop` is set the reads end
// (DataMissing) and nothing is moved; a wait for the lock then ends as past the patience.
DataResult loadDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                        std::string_view schemaName, const DataSchema& schema, DataValues& values, DataFileRead& read,
                        const std::atomic<bool>* stop = nullptr);

// Removes the file and then its backup; a file that is not there counts as removed. DataMissing when a removal fails.
DataResult deleteDataFile(SaveFiles& files, const std::string& folder, const std::string& fileName,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace qv
