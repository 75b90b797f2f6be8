#pragma once
// The Script resource kind and the two frame hooks that drive the active blobs.
//
// A Script file holds the names of the resources the script uses (linked softly, so they
// load alongside it) and one Lua chunk that fills the methods of the script's class
// through the global `Self`. The loader runs on a loader thread and touches no Lua; the
// chunk runs on the game thread in the completion step.

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "io/stream.h"
#include "resources/resource_registry.h"

namespace qv {

struct ScriptRecord {
  std::string name;  // the Script resource's canonical name
  std::unique_ptr<uint8_t[]> block;  // the decompressed file; freed by the finishing step
  uint64_t blockSize = 0;
  uint64_t chunkOffset = 0;
  uint64_t chunkLength = 0;
  // A text chunk is compiled on the loader thread, so the game thread only loads the
  // result: `compiled` holds the engine's own compilation (the block is gone then), or
  // `compileError` the message the game thread reports in the chunk's place.
  std::string compiled;
  std::string compileError;
};

// The kind's four functions.
std::string scriptFileName(const std::string& keyInput, Resource* resource);
void* loadScript(const std::string& fileKey, Resource* resource);
// The loader's work once the file is open: reads and closes `file`, links the listed
// resources to `resource` and compiles the chunk, which must be Lua source (a precompiled
// chunk is refused as one that does not compile). None when the file is damaged.
ScriptRecord* readScript(Stream* file, Resource* resource);
void activateScriptClass(void* record);
// Why a Script that has settled cannot be used: "" when it loaded and its code compiled;
// else the reason ("no game archive holds its file", a damaged file, Lua's message for
// code that does not compile).
std::string scriptLoadProblem(Resource* resource);
void releaseScript(void* record);

// Enters the kind into the resource kinds with its finisher.
void registerScriptKind();

// Update hook (order 0): the active blobs' Update methods, the call-queue flush, the
// periodic full collection, dropping the methods of scripts freed and not loaded again.
void scriptUpdateHook();
// Draw hook (order 0): the active blobs' Draw methods.
void scriptDrawHook();
// Adds both hooks to the hook lists.
void addScriptHooks();

// Switches the update hook's periodic full collection (on at start).
void setAutoGC(bool on);

// For tests: the collection switch and the update hook's call counter back at start.
void resetScriptHookState();

}  // namespace qv
