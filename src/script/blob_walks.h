#pragma once
// The walks over blobs (blob_walks.cpp, where their rules are written): the walk of the
// active list that calls a method of every blob, and the walk of a blob's tree of
// attachments that activates or deactivates it with everything attached below it.

#include <lua.hpp>

namespace qv {

// Looks up method `name` with metamethods and calls it with the blob, lookup and call in
// protected mode (errors are warnings). Records the method as running meanwhile.
void callBlobMethod(lua_State* L, int blob, const char* name);
// The native function through which callBlobMethod calls a method (a frame below a
// method's own shows which method the engine is running).
lua_CFunction blobMethodCaller();

// A child leaving its active parent: a Body leaves the physics space, a blob is
// deactivated with its own tree.
void deactivateChild(lua_State* L, int child);
// Takes the Body children of a blob out of the physics space, each in protected mode.
void deactivateClassChildren(lua_State* L, int blob);

// Makes the Lua side of the list walk for the state (createActiveBlobList).
void makeBlobWalker(lua_State* L);

}  // namespace qv
