#pragma once
// A blob's fields as the blob files read and write them: the hidden raw fields (blobs.h
// lists them) and the two the walks read from the game's side, `depth` and `_CLASSNM`,
// which go through the blob's metatable. Stack indices; the stack is left as found unless
// a function says it pushes.

#include <lua.hpp>

#include <string>

namespace qv {

struct Resource;

bool rawFlag(lua_State* L, int index, const char* key);
void setRawField(lua_State* L, int index, const char* key);  // the value on the stack top
bool blobIsActive(lua_State* L, int index);                  // _ACTQVE
void setBlobActive(lua_State* L, int index, bool active);

// The thread the state was made with. A coroutine is a thread of the same state, with its
// registry and so its one active list: the state is known by its main thread.
lua_State* mainThreadOf(lua_State* L);

// Whether the entry at `entry` of an engine list (named `list` in the warning) is a blob;
// a game's own tInsert may have stored anything. Other values are named in a warning.
bool isBlobEntry(lua_State* L, int entry, const char* list, lua_Integer position);

// Pushes `field` read with metamethods, in protected mode: nil after a failure, which is a
// warning naming the field and the blob's Script and saying what the nil stands for.
void pushBlobField(lua_State* L, int index, const char* field, const char* meaning);
// `depth` as Lua converts numbers; anything else, a failed read too, is 0.
double readDepth(lua_State* L, int index);
// A class instance (a Body) answers _CLASSNM; plain blobs, and a failed read, do not.
bool isClassInstance(lua_State* L, int index);

// The Script a blob was made from (its _RSRFNM), or null / "" for a plain table.
Resource* blobScript(lua_State* L, int blob);
std::string blobScriptName(lua_State* L, int blob);

}  // namespace qv
