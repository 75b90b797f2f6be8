#pragma once
// The dialogue reader: the native record behind a LoreReader table and the interpreter of
// a Lore's entry stream for one language. Game thread only.
//
// A step reads the Lore's data with the Lore record's own mutex held (LoreLock) and lets
// go of it around everything that can run a script or take resourceMutex: the embedded
// chunks, and the counted handles of voice-over clips. After each such call the data is
// looked up again, since a loader thread may have freed it meanwhile.

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "resources/resource_registry.h"
#include "text/lore_file.h"

namespace qv {

struct LoreReader {
  Resource* lore = nullptr;    // one reference held while the resource system runs
  std::string pendingSpeaker;  // speaker remembered for the following lines; empty = none
  int32_t position = -1;       // entry-stream position of the next step; -1 = ended
  uint8_t languageIndex = 0;   // row of the start-position table, fixed at creation
};

// The type name of a reader's handle in the side table.
inline constexpr const char* loreReaderTypeName = "LoreReader";

// Holds a Lore record's own mutex. While it is held Lua's collector is paused: a
// finaliser run by an allocation could otherwise release a resource reference (taking
// resourceMutex under the record's mutex, against the registry's lock order) or step a
// reader of the same Lore (taking the mutex a second time). A collector that is already
// stopped, by the game or because a finaliser is running, is left as it is.
class LoreLock {
 public:
  LoreLock(lua_State* L, Resource* lore);
  ~LoreLock();
  LoreLock(const LoreLock&) = delete;
  LoreLock& operator=(const LoreLock&) = delete;

  // The loaded data, or null when the Lore is not loaded or the lock is let go.
  const LoreData* data() const;
  void unlock();
  // Takes the mutex again and returns the data as it is now (null when it was freed).
  const LoreData* relock();

 private:
  void lock();
  lua_State* L_;
  Resource* lore_;
  bool held_ = false;
  bool pausedCollector_ = false;
};

enum class LoreStepMode {
  Direct,  // the prologue: statements run where they stand
  Next,    // a statement ends the step and is handed out for the caller to run
};

// The line fields speaker, voiceover and text of the reader table to nil, position -1,
// and with `emptySpeaker` the pending speaker emptied.
void clearLoreReaderFields(lua_State* L, LoreReader& reader, int tableIndex, bool emptySpeaker);

// Moves the reader to a label of its language ("" names label 1). A label the Lore does
// not have, or an entry of -1, leaves the reader ended. False when the Lore has no such
// label.
bool jumpLoreReader(lua_State* L, const LoreData& data, LoreReader& reader, int tableIndex,
                    std::string_view label);

// Sets the reader to the prologue of its language (ended when there is none).
void startLoreReader(const LoreData& data, LoreReader& reader);

// One step of the interpreter on the reader table at the absolute `tableIndex`, with the
// Lore's lock held and its data loaded. Pushes exactly one value: true when a line is
// ready, false when the reader has ended, or in Next mode the loaded function of a
// statement.
void readLoreEntry(lua_State* L, LoreLock& lock, LoreReader& reader, int tableIndex, LoreStepMode mode);

}  // namespace qv
