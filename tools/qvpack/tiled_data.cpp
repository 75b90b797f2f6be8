/*
 * Turns the data of a tile layer into 32-bit tile ids. Text passes through up to three steps, from
 * base64 to bytes, through zlib when compressed, and from four bytes to one id, while a JSON list
 * is taken number by number. Whether the count of ids suits the layer is left to the caller.
 */
#include "tiled_data.h"

#include <zlib.h>

namespace qvpack {
namespace {

// Each character adds six bits, and a byte is taken out whenever eight are waiting: "TWFu" carries
// 24 bits and gives "Man". Reading stops at the first '=', and bits that fill no byte are dropped.
bool decodeBase64(const std::string& text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=' ) break;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    const int v = value(c);
    if (v < 0) return false;
    // Fewer than 8 bits are still waiting here; older ones run off the top of the unsigned value.
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return true;
}

// zlib or gzip (told apart by their headers), at most `limit` bytes: a small stream
// can claim gigabytes.
bool inflateAll(const std::string& in, std::string& out, size_t limit) {
  z_stream stream{};
  // 15 is the largest window size, and adding 32 makes zlib detect either header by itself.
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = uInt(in.size());
  char buffer[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // When the input ends too early, inflate can make no progress and returns Z_BUF_ERROR, which
    // ends the loop and counts as damage.
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    // More than the layer holds: the caller's count check refuses it.
    if (out.size() > limit) {
      inflateEnd(&stream);
      return true;
    }
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

// Each error text is the name of a JSON field, a colon, a space and the reason; the map reader
// splits it there to build the path. Ids are appended to `cells`, which is not cleared first.
bool readTiledCells(const Json::Value& data, const std::string& encoding, const std::string& compression,
                    size_t expected, std::vector<uint32_t>& cells, std::string& error) {
  // A JSON list is taken as ids whatever the encoding says.
  if (encoding == "csv" || data.isArray()) {
    if (!data.isArray()) {
      error = "data: expected a list of tile ids";
      return false;
    }
    for (const Json::Value& cell : data) {
      // isUInt64 also turns away negative and fractional numbers, so the cast below loses nothing.
      if (!cell.isUInt64() || cell.asUInt64() > 0xFFFFFFFFu) {
        error = "data: a tile id that is not a 32-bit number";
        return false;
      }
      cells.push_back(uint32_t(cell.asUInt64()));
    }
    return true;
  }
  if (encoding != "base64" || !data.isString()) {
    error = "encoding: \"csv\" or \"base64\"";
    return false;
  }
  std::string bytes;
  if (!decodeBase64(data.asString(), bytes)) {
    error = "data: not base64";
    return false;
  }
  if (compression == "zlib" || compression == "gzip") {
    std::string inflated;
    if (!inflateAll(bytes, inflated, expected * 4)) {
      error = "data: damaged " + compression + " data";
      return false;
    }
    bytes.swap(inflated);
  } else if (!compression.empty()) {
    error = "compression: " + compression + " is not supported (store the layer as CSV, zlib or gzip)";
    return false;
  }
  if (bytes.size() % 4 != 0) {
    error = "data: not a whole number of tile ids";
    return false;
  }
  // The ids are little-endian: bytes 05 00 00 80 give 0x80000005. The cast to uint8_t comes first
  // because char may be signed, and 0x80 would then fill the bits above it with ones.
  for (size_t i = 0; i < bytes.size(); i += 4)
    cells.push_back(uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                    uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24);
  return true;
}

}  // namespace qvpack
