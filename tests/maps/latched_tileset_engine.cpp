// The engine as it ships, with its Tileset loads held until the shutdown's drain is cut,
// for the tests of a shutdown that waits for a big map: a map's pieces start before its
// tileset has loaded, and wait for the map, so that on any machine they are still to
// render when the cut comes, however fast the machine renders. A piece that renders once
// the drain is cut says so. Both hooks are put in by an update hook on the first step,
// before any script runs, as the API fuzzer's engine puts in its natives.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <chrono>
#include <thread>

#include "core/frame_hooks.h"
#include "core/log.h"
#include "core/process.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "maps/map_chunks.h"
#include "maps/map_kinds.h"
#include "maps/tileset.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"

namespace {

// Held until the cut, or a minute at most: a test that never cuts still ends.
void* latchedTileset(const std::string& fileKey, qv::Resource* resource) {
  qv::logNote("NOTE: a Tileset load waits for the drain's cut");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!qv::resourceDrainCut() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return qv::loadTileset(fileKey, resource);
}

int watchedPiece(qv::Resource* image, uint16_t chunk, qv::TextureImage& texture) {
  const int code = qv::renderChunkImage(image, chunk, texture);
  if (code == qv::kImageLoaded && qv::resourceDrainCut())
    qv::logNote("NOTE: a chunk piece rendered after the drain was cut");
  return code;
}

}  // namespace

int main() {
  SDL_SetMainReady();
  qv::addUpdateHook({[latched = false]() mutable {
                       if (latched) return;
                       latched = true;
                       qv::registerResourceKind("Tileset", qv::tilesetFileName, latchedTileset, qv::freeTileset);
                       qv::setChunkImageRenderer(watchedPiece);
                     },
                     -1000});
  return qv::runProcess();
}
