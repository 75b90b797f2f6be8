#pragma once
// The Lua globals of blobs.

#include <lua.hpp>

namespace qv {

// Registers activateBlob, deactivateBlob, setActiveBlobs, runActiveBlobs,
// isBlobActive, attach, detach and getBlobParent, and makes the active blob list.
// Raises only on memory errors.
void registerBlobApi(lua_State* L);

}  // namespace qv
