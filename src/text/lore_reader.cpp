#include "text/lore_reader.h"

#include <algorithm>
#include <cstring>

#include "resources/lua_resources.h"
#include "text/lore_chunks.h"
#include "text/lore_opcodes.h"
#include "text/lore_stream_cursor.h"

namespace qv {

LoreLock::LoreLock(lua_State* L, Resource* lore) : L_(L), lore_(lore) { lock(); }

LoreLock::~LoreLock() {
  if (held_) unlock();
}

const LoreData* LoreLock::data() const {
  return held_ ? static_cast<const LoreData*>(lore_->loadedData) : nullptr;
}

void LoreLock::lock() {
  lore_->mutex.lock();
  held_ = true;
  // Inside a finaliser Lua answers -1 to every lua_gc call: the collector is stopped then.
  if (lua_gc(L_, LUA_GCISRUNNING) == 1) {
    lua_gc(L_, LUA_GCSTOP);
    pausedCollector_ = true;
  }
}

void LoreLock::unlock() {
  held_ = false;
  lore_->mutex.unlock();
  if (pausedCollector_) {
    pausedCollector_ = false;
    lua_gc(L_, LUA_GCRESTART);
  }
}

const LoreData* LoreLock::relock() {
  lock();
  return data();
}

namespace {

void rawSetField(lua_State* L, int tableIndex, const char* name) {  // the value on the top
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, tableIndex);
}

void rawSetText(lua_State* L, int tableIndex, const char* name, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
  rawSetField(L, tableIndex, name);
}

// A voice-over handle is counted, and counting takes resourceMutex, which must not be
// taken under the record's mutex: the lock is let go for it.
bool setVoiceover(lua_State* L, LoreLock& lock, StreamCursor& cursor, int tableIndex, int64_t index) {
  const LoreData* data = lock.data();
  if (index < 0 || uint64_t(index) >= data->voiceClips.size()) return false;
  Resource* voice = data->voiceClips[size_t(index)];
  lock.unlock();
  pushResourceHandle(L, voice);
  rawSetField(L, tableIndex, "voiceover");
  data = lock.relock();
  if (data == nullptr) return false;
  cursor.seat(*data);
  return true;
}

}  // namespace

void clearLoreReaderFields(lua_State* L, LoreReader& reader, int tableIndex, bool emptySpeaker) {
  reader.position = -1;
  for (const char* field : {"speaker", "voiceover", "text"}) {
    lua_pushnil(L);
    rawSetField(L, tableIndex, field);
  }
  if (emptySpeaker) reader.pendingSpeaker.clear();
}

namespace {

// The entry of the reader's language row for a label number (0: the prologue). A Lore
// without labels has no label 1 and a row beyond the file's languages has nothing: both
// read -1, as an entry with all bits set does, and the reader has ended.
int32_t rowEntry(const LoreData& data, const LoreReader& reader, uint32_t number) {
  if (number > data.labelCount || reader.languageIndex >= data.languageCount) return -1;
  return std::max(data.startPosition(reader.languageIndex, number), -1);
}

}  // namespace

bool jumpLoreReader(lua_State* L, const LoreData& data, LoreReader& reader, int tableIndex, std::string_view label) {
  uint32_t number = 0;  // none
  if (label.empty()) {
    number = 1;
  } else if (auto found = data.labels.find(std::string(label)); found != data.labels.end()) {
    number = found->second;
  }
  clearLoreReaderFields(L, reader, tableIndex, true);
  if (number != 0) reader.position = rowEntry(data, reader, number);
  return number != 0;
}

void startLoreReader(const LoreData& data, LoreReader& reader) { reader.position = rowEntry(data, reader, 0); }

void readLoreEntry(lua_State* L, LoreLock& lock, LoreReader& reader, int tableIndex, LoreStepMode mode) {
  if (reader.position < 0) {
    clearLoreReaderFields(L, reader, tableIndex, true);
    lua_pushboolean(L, 0);
    return;
  }
  StreamCursor cursor;
  cursor.at = reader.position;
  clearLoreReaderFields(L, reader, tableIndex, false);
  const LoreData* data = lock.data();
  cursor.seat(*data);

  // Every instruction takes at least one byte: more instructions than the stream has
  // bytes, with no chunk run in between to change anything, is a jump cycle that would
  // never end the step.
  auto freshBudget = [&cursor] { return uint64_t(cursor.size) + 1; };
  uint64_t budget = freshBudget();
  // After a chunk has run: the data again (gone means the step ends).
  auto afterChunk = [&] {
    data = lock.data();
    cursor.seat(*data);
    budget = freshBudget();
  };
  auto lineSpeaker = [&] {
    if (!reader.pendingSpeaker.empty()) rawSetText(L, tableIndex, "speaker", reader.pendingSpeaker);
  };

  for (;;) {
    int64_t opcode = 0, operand = 0, target = 0;
    if (budget-- == 0 || !cursor.byte(opcode)) break;
    const LoreOp op = LoreOp(opcode);
    switch (op) {
      case LoreOp::Voice8:
      case LoreOp::Voice16:
        if (!(op == LoreOp::Voice16 ? cursor.int16(operand) : cursor.byte(operand))) goto ended;
        if (!setVoiceover(L, lock, cursor, tableIndex, operand)) goto ended;
        data = lock.data();
        break;
      case LoreOp::Speaker:
      case LoreOp::SpeakerWide: {
        if (!cursor.operand(op == LoreOp::SpeakerWide, operand)) goto ended;
        const char* speaker = data->poolString(operand);
        if (speaker == nullptr) goto ended;
        reader.pendingSpeaker = speaker;
        break;
      }
      case LoreOp::SpeakerChunk:
      case LoreOp::SpeakerChunkWide: {
        if (!cursor.operand(op == LoreOp::SpeakerChunkWide, operand)) goto ended;
        reader.pendingSpeaker.clear();
        std::string speaker;
        if (!appendLoreChunkText(L, lock, operand, tableIndex, speaker)) goto ended;
        afterChunk();
        reader.pendingSpeaker += speaker;
        break;
      }
      case LoreOp::Line:
      case LoreOp::LineWide: {
        if (!cursor.operand(op == LoreOp::LineWide, operand)) goto ended;
        const char* text = data->poolString(operand);
        if (text == nullptr) goto ended;
        lua_pushstring(L, text);
        rawSetField(L, tableIndex, "text");
        lineSpeaker();
        reader.position = int32_t(cursor.at);
        lua_pushboolean(L, 1);
        return;
      }
      case LoreOp::Composite: {
        lineSpeaker();
        std::string text;
        for (;;) {
          int64_t piece = 0;
          if (!cursor.byte(piece)) goto ended;
          const LoreOp kind = LoreOp(piece);
          if (kind == LoreOp::Line || kind == LoreOp::LineWide) {
            if (!cursor.operand(kind == LoreOp::LineWide, operand)) goto ended;
            const char* part = data->poolString(operand);
            if (part == nullptr) goto ended;
            text += part;
          } else if (kind == LoreOp::Statement || kind == LoreOp::StatementWide) {
            if (!cursor.operand(kind == LoreOp::StatementWide, operand)) goto ended;
            if (!appendLoreChunkText(L, lock, operand, tableIndex, text)) goto ended;
            afterChunk();
          } else {
            break;
          }
        }
        rawSetText(L, tableIndex, "text", text);
        reader.position = int32_t(cursor.at);
        lua_pushboolean(L, 1);
        return;
      }
      case LoreOp::Statement:
      case LoreOp::StatementWide:
        if (!cursor.operand(op == LoreOp::StatementWide, operand)) goto ended;
        if (mode == LoreStepMode::Next) {
          if (!loadLoreChunk(L, *data, operand, tableIndex)) goto ended;
          reader.position = int32_t(cursor.at);
          return;  // the statement, for Next to run
        }
        if (!runLoreChunk(L, lock, operand, tableIndex)) goto ended;
        afterChunk();
        break;
      case LoreOp::Jump:
        if (!cursor.int32(target)) goto ended;
        cursor.at = target;
        reader.pendingSpeaker.clear();
        break;
      case LoreOp::Condition:
      case LoreOp::ConditionWide: {
        if (!cursor.operand(op == LoreOp::ConditionWide, operand) || !cursor.int32(target)) goto ended;
        bool value = false;
        if (!testLoreChunk(L, lock, operand, tableIndex, value)) goto ended;
        afterChunk();
        if (!value) {
          cursor.at = target;
          reader.pendingSpeaker.clear();
        }
        break;
      }
      default:
        goto ended;
    }
  }
ended:
  // The position stays -1, or where a chunk of this step jumped to.
  lua_pushboolean(L, 0);
}

}  // namespace qv
