/*
 * Writes a Lore file in one pass: pool block, counts, groups with their items, file-only bits,
 * labels, then the stream bounds around the voice names. The counts are checked first, so one too
 * large fails before anything is written.
 */
#include "text/lore_writer.h"

#include "io/binary_coding.h"
#include "text/lore_file.h"

namespace qv {

bool writeLoreFile(BinaryStream& out, const LoreFileParts& parts) {
  size_t itemCount = 0;
  for (const LoreFileGroup& group : parts.groups) {
    if (group.items.size() > 255) return false;
    itemCount += group.items.size();
  }
  if (parts.voiceNameOffsets.size() > 65535 || parts.groups.size() > 255 || parts.labels.size() > maxLoreLabels ||
      itemCount > 65535)
    return false;
  if (!writeCompressedBlock(out, parts.pool, loreBlockMask, loreBlockShift, true)) return false;
  // The casts keep the 16 bits of a count above 32767: 40000 goes out as -25536, which read as
  // unsigned is 40000 again.
  out.writeInt16(int16_t(uint16_t(parts.voiceNameOffsets.size())));
  out.writeByte(uint8_t(parts.groups.size()));
  out.writeInt16(int16_t(uint16_t(parts.labels.size())));
  out.writeInt16(int16_t(uint16_t(itemCount)));
  for (const LoreFileGroup& group : parts.groups) {
    out.writeInt32(group.nameOffset);
    out.writeByte(uint8_t(group.items.size()));
    out.writeByte(group.kindIndex);
    for (const LoreFileGroup::Item& item : group.items) {
      out.writeInt32(item.keyOffset);
      out.writeInt32(item.nameOffset);
    }
  }
  // The bits follow the last group in the same nested order, so the nth bit belongs to the nth
  // item.
  for (const LoreFileGroup& group : parts.groups)
    for (const LoreFileGroup::Item& item : group.items) writeBit(out, item.fileOnly);
  for (const std::string& label : parts.labels) writePackedString(out, label);
  out.writeInt32(int32_t(parts.streamStart));
  for (int32_t offset : parts.voiceNameOffsets) out.writeInt32(offset);
  out.writeInt32(int32_t(parts.streamEnd));
  return true;
}

}  // namespace qv
