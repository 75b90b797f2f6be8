#include "core/startup_worker.h"

#include <new>

#include "audio/al_entry_points.h"
#include "audio/audio_clip.h"
#include "audio/lua_audio.h"
#include "audio/voices.h"
#include "core/error_box.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "core/lua_window.h"
#include "core/out_of_memory.h"
#include "core/version.h"
#include "data/lua_data.h"
#include "graphics/image_kind.h"
#include "graphics/lua_graphics.h"
#include "graphics/lua_primitives.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "input/lua_input.h"
#include "physics/lua_physics.h"
#include "resources/lua_resources.h"
#include "resources/lua_script_kind.h"
#include "resources/resource_loading.h"
#include "resources/script_kind.h"
#include "script/lua_blobs.h"
#include "script/lua_math.h"
#include "maps/lua_maps.h"
#include "maps/map_kinds.h"
#include "script/lua_state.h"
#include "text/font_kind.h"
#include "text/lore_file.h"
#include "text/lua_lore.h"
#include "text/lua_text.h"

namespace qv {

// Everything a game script finds in the Lua state, in registration order: the set-up of
// the state, then one line per subsystem's globals and classes.
void registerLuaApi(lua_State* L) {
  setUpLuaState(L, resourceHandleNatives());
  registerWindowApi(L);
  registerGraphicsApi(L);
  registerPrimitivesApi(L);
  registerInputApi(L);
  registerBlobApi(L);
  registerDataApi(L);
  registerTextApi(L);
  registerAudioApi(L);
  registerMapApi(L);
  registerMathGlobals(L);
  registerPhysicsApi(L);
  registerScriptKindGlobals(L);
  registerResourceGlobals(L);
  registerLoreApi(L);
}

void registerResourceKinds() {
  registerScriptKind();
  registerAudioKind();
  registerMapKinds();
  registerFontKind();  // FreeType's library object right after the kind
  registerLoreKind();
  registerImageKind();
  registerMaterialKind();
  registerShaderKinds();
}

// The one place that decides in which order the subsystems come up and under which Lua
// names their functions appear. Each subsystem is one line, in this order; a subsystem
// that is not part of the engine yet has no line:
//   the log's draw hook; the Lua state and its sandbox; the graphics, window and frame
//   globals; the primitives; input; blobs; save data; text; audio; tile maps; math;
//   physics; setAutoGC and the resource globals; lore; the script hooks; the resource
//   kinds; FreeType; the OpenAL entry points and the audio device; the loader threads.
bool initEngine() {
  addDrawHook({rotateLogRepeats, 10});  // after the scripts' Draw, which comes later
  lua_State* L = createLuaState();
  if (L == nullptr) throw std::bad_alloc();  // travels to main, which ends the process
  registerLuaApi(L);
  addScriptHooks();
  registerResourceKinds();
  if (!fetchEfxEntryPoints() || !initAudioDevice()) {
    // The loader threads are not started: resourcesOnline stays off and nothing loads.
    showErrorBox(
        "Quorvantis Engine is having trouble finding an audio output device.\nBe sure to use the audio DLL "
        "originally provided with the game, and double check\nthat any playback devices (e.g. speakers, "
        "headphones) are connected and turned on.",
        kDefaultCaption);
    return false;
  }
  startResourceSystem();  // the last step: the loader threads, then resourcesOnline
  return true;
}

void StartupWorker::start() {
  // Memory that runs out while the engine starts fails the start as any other failure
  // does; the exception would otherwise come out of wait() on the main thread.
  future_ = std::async(std::launch::async, [] {
    try {
      return initEngine();
    } catch (const std::bad_alloc&) {
      logOutOfMemory("starting the engine");
      return false;
    }
  });
}

bool StartupWorker::wait() {
  if (!waited_) {
    waited_ = true;
    result_ = future_.get();
  }
  return result_;
}

}  // namespace qv
