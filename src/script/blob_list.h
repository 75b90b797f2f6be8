#pragma once
// The active list and its order (blob_list.cpp): a Lua array in depth order, changed
// through the global tInsert and tRemove as the game holds them, or, while those are the
// standard functions, through a native tree written out when the list is next read.

#include <lua.hpp>

namespace qv {

// Counts a change of the active list, for the walks in progress to see.
void noteListChange(lua_State* L);

// Lists the blob at `blob` by its depth. False when it could not be listed: it stays
// inactive, so a later request can list it.
bool listBlob(lua_State* L, int blob);
// Takes the blob at `blob` out of the list. False when it stays listed (a game's own
// tRemove left it there) or was not found ("Blob internal error"): it stays active.
bool unlistBlob(lua_State* L, int blob);

// Calls the global tInsert or tRemove (as scripts may have replaced it) in protected mode
// with the `nargs` values on the stack top, which it pops.
bool callListFunction(lua_State* L, const char* name, int nargs);

}  // namespace qv
