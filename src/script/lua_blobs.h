#pragma once
// The Lua globals of blobs.

#include <lua.hpp>

namespace qv {

// Registers makeScriptBlob, activateBlob, deactivateBlob, setActiveBlobs, runActiveBlobs,
// isBlobActive, attach, detach and getBlobParent, and makes the active blob list.
// Never raises; a failure (only memory can fail) is logged as a warning.
void registerBlobApi(lua_State* L);

}  // namespace qv
