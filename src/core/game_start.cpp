#include "core/game_start.h"

#include <string>
#include <utility>

#include "core/error_box.h"
#include "core/log.h"
#include "core/quit_request.h"
#include "core/version.h"
#include "resources/lua_resources.h"
#include "resources/script_kind.h"
#include "resources/resource_registry.h"
#include "resources/game_setup.h"
#include "resources/kind_folders.h"
#include "script/builtin_chunk.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "text/languages.h"

namespace qv {

std::atomic<bool> startScriptFailed{false};

namespace {

// The boot chunk's check: true when the start script (the upvalue) loaded and compiled.
// Otherwise the player is told why, as for the engine's other start failures, and the game
// ends with exit code 1: without its start script a game is a blank window for ever.
int checkStartScript(lua_State* L) {
  auto* script = static_cast<Resource*>(lua_touserdata(L, lua_upvalueindex(1)));
  const std::string problem = script ? scriptLoadProblem(script) : "it did not load";
  if (problem.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  const std::string name = script ? script->canonicalName : "";
  // Tagged here: the reason may hold a colon, which would make the log take the text for
  // one that carries its own tag.
  logError("ERROR: The game's start script '" + name + "' could not be loaded: " + problem + ".");
  showErrorBox("The game's start script '" + name + "' could not be loaded:\n" + problem +
                   ".\nBe sure to use the files originally provided with the game.",
               kDefaultCaption);
  startScriptFailed.store(true);
  requestQuit();
  lua_pushboolean(L, 0);
  return 1;
}

void setStringGlobal(lua_State* L, const char* name, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setglobal(L, name);
}

}  // namespace

void installGameResources(GameSetup& setup) {
  for (std::string_view kind : setupKindOrder) setResourceKindFolder(kind, kindLoadFolder(kind, setup.kindFolders));
  // Tilesets lie beside the maps; an empty Map folder leaves the tileset kind's own.
  const std::string tilesetFolder = kindLoadFolder("Tileset", setup.kindFolders);
  if (!tilesetFolder.empty()) setResourceKindFolder("Tileset", tilesetFolder);
  registerResourceNames(setup.resourceNameList);
  setGameLanguages(std::move(setup.setupLanguages));
  setup.setupLanguages.clear();
}

void startGame(GameSetup* setup) {
  currentSetup.store(setup);
  if (!setup) return;
  installGameResources(*setup);

  lua_State* L = scriptHost.luaState;
  if (!L) return;
  Resource* startScript = findOrCreateResource("Script", setup->startScript);
  runProtected(L, 0, 0, [&](lua_State* state) {
    setStringGlobal(state, "PROJECT_TITLE", setup->projectTitle);
    setStringGlobal(state, "PROJECT_AUTHOR", setup->projectAuthor);
    setStringGlobal(state, "PROJECT_YEAR", setup->projectYear);
    setStringGlobal(state, "PROJECT_VERSION", setup->projectVersion);
    // The handle is the start script's first reference: it is queued for loading now,
    // and the boot chunk's argument table is what keeps it until the start blob is made.
    pushResourceHandle(state, startScript);
    lua_pushlightuserdata(state, startScript);
    lua_pushcclosure(state, checkStartScript, 1);
    runBuiltinChunk(state, bootChunkText, "QVE Start Game", 2, 0);
    return 0;
  });
}

void publishLoadErrors(lua_State* L, std::string_view bootErrorText) {
  if (!L || bootErrorText.empty()) return;
  runProtected(L, 0, 0, [&](lua_State* state) {
    lua_pushlstring(state, bootErrorText.data(), bootErrorText.size());
    lua_setglobal(state, "QUORVANTIS_LOADERRORS");
    return 0;
  });
}

}  // namespace qv
