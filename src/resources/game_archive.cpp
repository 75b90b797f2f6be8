#include "resources/game_archive.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "io/archive_entry_reader.h"
#include "io/binary_stream.h"
#include "resources/archive_format.h"

namespace qv {
namespace {

// Reads the records of `count` entries from a copy of the directory region. Every size
// and offset is checked against the file: a damaged directory is refused, never
// trusted to make a huge read later.
bool readDirectory(BinaryStream& in, uint32_t count, uint64_t fileLength,
                   std::map<uint64_t, ArchiveEntry>& entries) {
  std::vector<std::pair<uint64_t, uint64_t>> records;  // key, size, in data order
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t key = uint64_t(in.readInt64()) ^ archiveKeyMask;
    if (archiveFillerAfterKey(key)) in.readByte();
    unsigned sizeBytes = in.readByte() ^ archiveSizeCountMask(key);
    if (sizeBytes > 8) return false;
    if (archiveFillerAfterCount(key)) in.readByte();
    uint64_t size = 0;
    for (unsigned k = 0; k < sizeBytes; ++k) size |= uint64_t(in.readByte() ^ archiveSizeMask(key, k)) << (8 * k);
    if (archiveFillerAfterRecord(key)) in.readByte();
    if (in.stream->atEnd()) return false;
    records.emplace_back(key, size);
  }
  uint64_t directoryEnd = archiveDirectoryStart + uint64_t(in.stream->tell());

  uint64_t offset = directoryEnd;
  for (const auto& [key, size] : records) {
    if (size > fileLength || offset > fileLength - size) return false;
    entries[key] = ArchiveEntry{offset, size};
    offset += size;
    if (size > archiveFillerThreshold) {
      if (offset == std::numeric_limits<uint64_t>::max()) return false;
      ++offset;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<GameArchive> readGameArchive(const std::string& path, bool& corrupt) {
  corrupt = false;
  auto archive = std::unique_ptr<GameArchive>(new (std::nothrow) GameArchive);
  if (!archive) return nullptr;
  // One descriptor per archive: the directory is read through the one its entries read
  // through later, at explicit positions, so mounting costs a single open.
  const int handle = openReadOnlyFile(path);
  if (handle < 0) return nullptr;
  archive->file = std::make_shared<const SharedFile>(handle);

  corrupt = true;
  const uint64_t fileLength = fileLengthOf(handle);
  uint8_t header[archiveHeaderLength];
  if (readFileAt(handle, header, sizeof header, archiveDirectoryPosition) != sizeof header) return nullptr;
  uint32_t count = 0;
  for (unsigned bit = 0; bit < 32; ++bit)
    if (header[archiveCountByte(bit)] & (1u << archiveCountBit(bit))) count |= 1u << bit;
  count ^= archiveCountMask;
  if (count > archiveMaxEntries) return nullptr;

  // The directory is read in one piece: its records are at most archiveLongestRecord
  // bytes each, and the file may end sooner.
  const uint64_t directoryStart = archiveDirectoryStart;
  if (directoryStart > fileLength) return nullptr;
  uint64_t wanted = std::min<uint64_t>(uint64_t(count) * archiveLongestRecord, fileLength - directoryStart);
  std::unique_ptr<uint8_t[]> directoryBytes(new (std::nothrow) uint8_t[std::max<uint64_t>(wanted, 1)]);
  if (!directoryBytes) return nullptr;
  if (readFileAt(handle, directoryBytes.get(), wanted, directoryStart) != wanted) return nullptr;
  BinaryStream directory(openMemoryStream(directoryBytes.release(), wanted, true));
  if (!readDirectory(directory, count, fileLength, archive->entries)) return nullptr;
  corrupt = false;
  return archive;
}

Stream* openArchiveEntry(GameArchive& archive, uint64_t key, std::string_view name) {
  std::lock_guard lock(archive.archiveMutex);
  auto found = archive.entries.find(key);
  if (found == archive.entries.end()) return &nullStream;
  auto* reader = ArchiveEntryReader::open(archive.file, int64_t(found->second.offset),
                                         int64_t(found->second.size));
  if (!reader) return &nullStream;
  reader->streamName = std::string(name);
  return reader;
}

}  // namespace qv
