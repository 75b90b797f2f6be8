/*
 * Turns a table into a blob of a Script and defines the state shared by the blob code.
 */
#include "script/blobs.h"

#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "script/blob_fields.h"
#include "script/blob_walks.h"
#include "script/script_host.h"

namespace qv {

BlobState blobState;

void makeScriptBlob(lua_State* L, int shell, Resource* script) {
  // The pushes below would shift a relative index.
  shell = lua_absindex(L, shell);
  pushResourceHandle(L, script);
  setRawField(L, shell, "_RSRFNM");
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.scriptClassesRef);
  lua_pushlstring(L, script->canonicalName.data(), script->canonicalName.size());
  if (lua_rawget(L, -2) == LUA_TTABLE)
    lua_setmetatable(L, shell);
  else
    lua_pop(L, 1);
  lua_pop(L, 1);
  // Comes last so that the lookup can reach the class's Setup.
  callBlobMethod(L, shell, "Setup");
}

}  // namespace qv
