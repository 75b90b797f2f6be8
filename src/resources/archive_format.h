#pragma once
// The fixed values of the engine's packed game files, shared by the engine's readers and
// by the tools that write them (tools/qvpack). Changing any of them changes every file
// key or every archive byte: games packed before no longer open.
//
// A ".qva" archive:
//   bytes [0, archiveDirectoryPosition)     not read; the writer puts archiveSignature there
//   header block (archiveHeaderLength bytes) the 32-bit entry count, bit i in byte
//                                            archiveCountByte(i) at bit archiveCountBit(i),
//                                            XOR archiveCountMask; the other bits are noise
//   archiveHeaderSkip bytes                  skipped
//   one record per entry, in data order:
//     8 bytes   file key, little-endian, XOR archiveKeyMask
//     1 byte    filler, when archiveFillerAfterKey(key)
//     1 byte    size byte count c (0..8), XOR archiveSizeCountMask(key)
//     1 byte    filler, when archiveFillerAfterCount(key)
//     c bytes   size, little-endian, byte k XOR archiveSizeMask(key, k)
//     1 byte    filler, when archiveFillerAfterRecord(key)
//   data region: the entries back to back in directory order, one filler byte after
//   each entry larger than archiveFillerThreshold; every byte XOR
//   archiveByteTable[absolute file position & 255].

#include <array>
#include <cstdint>
#include <string_view>

namespace qv {

inline constexpr std::string_view archiveSignature = "QVA\x1a" "5.1";
inline constexpr uint64_t archiveDirectoryPosition = 24;
inline constexpr uint64_t archiveHeaderLength = 8;
inline constexpr uint64_t archiveHeaderSkip = 5;
inline constexpr uint64_t archiveDirectoryStart = archiveDirectoryPosition + archiveHeaderLength + archiveHeaderSkip;
inline constexpr uint32_t archiveCountMask = 0x5C3A96E1u;
inline constexpr uint32_t archiveMaxEntries = 65535;
inline constexpr uint64_t archiveKeyMask = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t archiveSizeMaskBase = 0xC2B2AE3D27D4EB4Full;
inline constexpr uint64_t archiveFillerThreshold = 4096;
// The longest record: key, three fillers, count byte, eight size bytes.
inline constexpr uint64_t archiveLongestRecord = 8 + 3 + 1 + 8;

// Count bit i (0..31) lives in the odd bits of the header block, spread over its bytes.
constexpr unsigned archiveCountByte(unsigned bit) { return (bit * 3) % 8; }
constexpr unsigned archiveCountBit(unsigned bit) { return 1 + 2 * (bit / 8); }

constexpr bool archiveFillerAfterKey(uint64_t key) { return (key >> 3) & 1; }
constexpr bool archiveFillerAfterCount(uint64_t key) { return (key >> 17) & 1; }
constexpr bool archiveFillerAfterRecord(uint64_t key) { return (key >> 41) & 1; }

constexpr uint8_t archiveSizeCountMask(uint64_t key) { return uint8_t((key >> 8) & 0xF0); }
constexpr uint8_t archiveSizeMask(uint64_t key, unsigned byteIndex) {
  return uint8_t((archiveSizeMaskBase ^ key) >> (8 * ((byteIndex + key) % 8)));
}

// The filler bytes' values are never read; the writer derives them from the key so a
// packed archive is the same bytes every time.
constexpr uint8_t archiveFillerByte(uint64_t key, unsigned place) {
  return uint8_t((key * 0x2545F4914F6CDD1Dull) >> (8 * place + 3));
}

namespace archive_detail {
constexpr std::array<uint8_t, 256> makeByteTable() {
  std::array<uint8_t, 256> table{};
  uint32_t state = 0x2F6B4A1Du;
  for (auto& entry : table) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    entry = uint8_t(state >> 11);
  }
  return table;
}
}  // namespace archive_detail

// Mixed into every byte of an archive's data region by the byte's absolute position.
inline constexpr std::array<uint8_t, 256> archiveByteTable = archive_detail::makeByteTable();

// "setup.dat" is stored under hashResourceKey(setupKeyPrefix + game folder + "setup.dat").
inline constexpr std::string_view setupKeyPrefix = "QVST";
inline constexpr std::string_view setupFileName = "setup.dat";

// The fixed text each kind puts before its key input to form its key string.
inline constexpr std::string_view scriptKeyPrefix = "QVSCR1PT_K3Y51";  // 14 characters
inline constexpr std::string_view imageKeyPrefix = "5104";             // four digits
inline constexpr std::string_view audioKeyPrefix = "QVAUD10_K3Y051";   // 14 characters
inline constexpr std::string_view mapKeyPrefix = "QvMap:5.1#T";      // 11 characters
inline constexpr std::string_view tilesetKeyPrefix = "QvTiles [5]";  // 11 characters
inline constexpr std::string_view painterKeyPrefix = "QvePainterSalt";  // 14 letters
inline constexpr std::string_view shaperKeyPrefix = "QVSH4PER_K3Y51";   // 14 characters
inline constexpr std::string_view fontKeyPrefix = "Qv-Font-5x1-Ttf";  // 15 characters

struct KindKeyPrefix {
  std::string_view kind;
  std::string_view prefix;
};

// Material has no file: its key is empty. Lore keys begin with the game's languages
// (text/lore_file.h). Kinds not listed have no key at all.
inline constexpr std::array<KindKeyPrefix, 8> kindKeyPrefixes{{
    {"Script", scriptKeyPrefix},
    {"Image", imageKeyPrefix},
    {"Audio", audioKeyPrefix},
    {"Map", mapKeyPrefix},
    {"Tileset", tilesetKeyPrefix},
    {"Painter", painterKeyPrefix},
    {"Shaper", shaperKeyPrefix},
    {"Font", fontKeyPrefix},
}};

}  // namespace qv
