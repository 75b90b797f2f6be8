#pragma once
// The instructions of a Lore's entry stream: an opcode byte, then its operands
// (little-endian, signed). Most come in two forms side by side: the short one takes an
// int16 operand, the wide one after it an int32; writers take the short form when the
// value fits. The dialogue reader interprets them; the packer's Lore compiler writes them.

#include <cstdint>

namespace qv {

enum class LoreOp : uint8_t {
  Voice8 = 0,          // uint8 voice index: voiceover = a handle of that voice clip
  Voice16 = 1,         // int16 voice index: the same
  Speaker = 2,         // pool offset: pendingSpeaker = the pool string
  SpeakerWide = 3,
  SpeakerChunk = 4,    // chunk offset: pendingSpeaker = the chunk's text
  SpeakerChunkWide = 5,
  Line = 6,            // pool offset: a line of that text
  LineWide = 7,
  Composite = 8,       // pieces, each Line/LineWide + a string or Statement/StatementWide +
                       // a text chunk, until any other byte: a line of the pieces joined
  Statement = 9,       // chunk offset: run the chunk
  StatementWide = 10,
  Jump = 11,           // int32 target: continue there
  Condition = 12,      // chunk offset, int32 target: go on when the chunk's value is true,
  ConditionWide = 13,  // else continue at the target
  End = 14,            // 14 to 255: the reader ends
};

// The int32 form of an instruction that has two.
constexpr LoreOp wideForm(LoreOp shortForm) { return LoreOp(uint8_t(shortForm) + 1); }

}  // namespace qv
