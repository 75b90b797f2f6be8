/*
 * Writes a game description as one run of binary values into a stream held in memory and returns
 * its bytes. No names or offsets go with the values, so a reader has to take them in exactly this
 * order and with these widths.
 */
#include "setup_writer.h"

#include "io/binary_coding.h"
#include "resources/game_setup.h"

namespace qvpack {

std::string buildSetup(const GameDescription& game) {
  // The finished text is read through this pointer while `out` is still alive.
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writePackedString(out, qv::setupFormatVersion);
  qv::writePackedString(out, game.title);
  qv::writePackedString(out, game.author);
  qv::writePackedString(out, game.year);
  qv::writePackedString(out, game.version);
  for (int32_t size : game.sizes) out.writeInt32(size);
  qv::writePackedString(out, game.startScript);
  qv::writeBit(out, game.lockGameSize);
  qv::writeBit(out, game.resizable);
  qv::writeDataSchemas(out, game.schemas);
  for (const KindDescription& kind : game.kinds) {
    // The count of name pairs goes ahead of them; the number of kinds itself is not written.
    out.writeInt16(int16_t(kind.names.size()));
    qv::writePackedString(out, kind.folder);
    for (const auto& [shortName, fullName] : kind.names) {
      qv::writePackedString(out, shortName);
      qv::writePackedString(out, fullName);
    }
  }
  // The count is a single byte, which holds up to 255 languages.
  out.writeByte(uint8_t(game.languages.size()));
  for (const std::string& language : game.languages) qv::writePackedString(out, language);
  return writer->text();
}

}  // namespace qvpack
