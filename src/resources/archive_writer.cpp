/*
 * Sorts the files by key, then appends header, directory records and data to one string. Records
 * and data walk the same sorted list, because a record stores only a size and the reader adds
 * sizes up to find offsets. The result moves to the caller last, so a refused list leaves
 * `archive` unchanged.
 */
#include "resources/archive_writer.h"

#include <algorithm>

#include "io/archive_entry_reader.h"
#include "resources/archive_format.h"

namespace qv {
namespace {

void put(std::string& out, uint8_t byte) { out += char(byte); }

// Zero gives 0, so an empty file's record has no size bytes; 300 gives 2.
unsigned byteCount(uint64_t value) {
  unsigned count = 0;
  for (; value; value >>= 8) ++count;
  return count;
}

}  // namespace

bool buildArchive(std::vector<ArchiveFile> files, std::string& archive, std::string& error) {
  if (files.size() > archiveMaxEntries) {
    error = std::to_string(files.size()) + " files, but an archive holds at most " + std::to_string(archiveMaxEntries);
    return false;
  }
  std::stable_sort(files.begin(), files.end(), [](const ArchiveFile& a, const ArchiveFile& b) { return a.key < b.key; });
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i].key != files[i - 1].key) continue;
    error = files[i - 1].origin + " and " + files[i].origin + " have the same file key " + std::to_string(files[i].key);
    return false;
  }

  std::string out(archiveSignature);
  out.resize(archiveDirectoryPosition, '\0');

  uint8_t header[archiveHeaderLength];
  // 0x55 keeps the noise in the even bits, since a stray odd bit would read back as part of the
  // count.
  for (unsigned i = 0; i < archiveHeaderLength; ++i) header[i] = archiveFillerByte(files.size() + i, 1) & 0x55;
  uint32_t count = uint32_t(files.size()) ^ archiveCountMask;
  // Bit 10, for instance, lands in byte 6 at bit 3.
  for (unsigned bit = 0; bit < 32; ++bit)
    if (count & (1u << bit)) header[archiveCountByte(bit)] |= uint8_t(1u << archiveCountBit(bit));
  out.append(reinterpret_cast<const char*>(header), sizeof header);
  for (unsigned i = 0; i < archiveHeaderSkip; ++i) put(out, archiveFillerByte(count, i));

  for (const ArchiveFile& file : files) {
    uint64_t stored = file.key ^ archiveKeyMask;
    for (unsigned k = 0; k < 8; ++k) put(out, uint8_t(stored >> (8 * k)));
    if (archiveFillerAfterKey(file.key)) put(out, archiveFillerByte(file.key, 0));
    uint64_t size = file.bytes.size();
    unsigned sizeBytes = byteCount(size);
    put(out, uint8_t(sizeBytes ^ archiveSizeCountMask(file.key)));
    if (archiveFillerAfterCount(file.key)) put(out, archiveFillerByte(file.key, 1));
    for (unsigned k = 0; k < sizeBytes; ++k) put(out, uint8_t(size >> (8 * k)) ^ archiveSizeMask(file.key, k));
    if (archiveFillerAfterRecord(file.key)) put(out, archiveFillerByte(file.key, 2));
  }

  for (const ArchiveFile& file : files) {
    // `out` begins at file position 0, so its length is the absolute position the mixing needs.
    size_t start = out.size();
    out += file.bytes;
    mixArchiveBytes(reinterpret_cast<uint8_t*>(out.data()) + start, file.bytes.size(), start);
    // Strictly larger, as the reader counts it: 4096 bytes get no filler, 4097 get one.
    if (file.bytes.size() > archiveFillerThreshold) put(out, archiveFillerByte(file.key, 3));
  }
  archive = std::move(out);
  return true;
}

}  // namespace qv
