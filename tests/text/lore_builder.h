#pragma once
// Lore files assembled by hand for the reader's tests: pool strings and chunks, an entry
// stream written opcode by opcode, the labels and one start row per language.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/stream.h"
#include "text/lore_writer.h"

namespace qvtest {

class LoreBuilder {
 public:
  // Pool offsets of a NUL-terminated string and of a chunk (uint16 length, then bytes).
  int32_t text(const std::string& s) {
    const int32_t at = int32_t(pool_.size());
    pool_ += s;
    pool_ += '\0';
    return at;
  }
  int32_t chunk(const std::string& lua) {
    const int32_t at = int32_t(pool_.size());
    pool_ += char(lua.size() & 0xff);
    pool_ += char(lua.size() >> 8);
    pool_ += lua;
    return at;
  }

  // The entry stream.
  int32_t here() const { return int32_t(stream_.size()); }
  LoreBuilder& op(int byte) {
    stream_ += char(byte);
    return *this;
  }
  LoreBuilder& i16(int value) {
    const int16_t v = int16_t(value);
    stream_.append(reinterpret_cast<const char*>(&v), 2);
    return *this;
  }
  LoreBuilder& i32(int32_t value) {
    stream_.append(reinterpret_cast<const char*>(&value), 4);
    return *this;
  }
  // A jump target written now and set later with `land`.
  size_t target() {
    const size_t at = stream_.size();
    i32(-1);
    return at;
  }
  void land(size_t targetAt) { setTarget(targetAt, here()); }
  void setTarget(size_t targetAt, int32_t position) { std::memcpy(&stream_[targetAt], &position, 4); }

  // The short forms of the common instructions.
  LoreBuilder& line(const std::string& s) { return op(6).i16(text(s)); }
  LoreBuilder& speaker(const std::string& s) { return op(2).i16(text(s)); }
  LoreBuilder& statement(const std::string& lua) { return op(9).i16(chunk(lua)); }
  LoreBuilder& jump(int32_t position) { return op(11).i32(position); }
  LoreBuilder& end() { return op(14); }

  std::vector<std::string> labels;
  // One row per language: the prologue's position, then label 1, 2, ...
  std::vector<std::vector<int32_t>> rows;
  std::vector<std::string> voices;
  struct Item {
    std::string key, name;
    bool fileOnly;
  };
  struct Group {
    std::string name;
    uint8_t kindIndex;
    std::vector<Item> items;
  };
  std::vector<Group> groups;

  std::string file() const {
    LoreBuilder copy = *this;
    qv::LoreFileParts parts;
    for (const Group& group : groups) {
      qv::LoreFileGroup out;
      out.nameOffset = copy.text(group.name);
      out.kindIndex = group.kindIndex;
      for (const Item& item : group.items) out.items.push_back({copy.text(item.key), copy.text(item.name), item.fileOnly});
      parts.groups.push_back(out);
    }
    for (const std::string& voice : voices) parts.voiceNameOffsets.push_back(copy.text(voice));
    parts.labels = labels;
    parts.pool = copy.pool_;
    parts.streamStart = uint32_t(parts.pool.size());
    parts.pool += stream_;
    parts.streamEnd = uint32_t(parts.pool.size());
    for (const std::vector<int32_t>& row : rows)
      for (int32_t position : row) parts.pool.append(reinterpret_cast<const char*>(&position), 4);
    auto* writer = new qv::MemoryWriter;
    qv::BinaryStream out(writer);
    qv::writeLoreFile(out, parts);
    return writer->text();
  }

 private:
  std::string pool_;
  std::string stream_;
};

}  // namespace qvtest
