#include "resources/lua_resources.h"

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.h"
#include "resources/resource_loading.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_host.h"

namespace qv {
namespace {

// The kinds whose handles toFile accepts: those that have files of their own.
constexpr std::array<std::string_view, 9> fileKinds = {
    "Script", "Audio", "Image", "Map", "Material", "Painter", "Shaper", "Font", "Lore"};

bool isFileKind(const char* kindName) {
  if (kindName == nullptr) return false;
  for (std::string_view kind : fileKinds)
    if (kind == kindName) return true;
  return false;
}

std::string_view checkNameArg(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) raiseTypeError(L, index, luaL_typename(L, index), "string");
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

// A number is taken as its text; any other value that is not a string as "".
std::string_view nameOrEmpty(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return {text, length};
}

// An uncounted handle of a record that nothing holds names a resource that never loads:
// its map blob is empty, its draws draw nothing, its sounds are silent, and
// areResourcesReady has nothing to wait for. Said once per record, with the caller's place.
void warnIfHeldByNothing(lua_State* L, Resource* record, std::string_view kind, std::string_view name) {
  if (!resourcesOnline.load()) return;
  {
    std::lock_guard<std::mutex> lock(resourceMutex);
    if (record->refcount != 0 || record->warnedHeldByNothing) return;
    record->warnedHeldByNothing = true;
  }
  luaL_where(L, 1);
  std::string place = lua_tostring(L, -1);
  lua_pop(L, 1);
  const std::string line = std::string(kind) + " " + std::string(name);
  logWarning(place + "_GETRHCD: the " + std::string(kind) + " '" + std::string(name) +
             "' never loads: no --uses " + line + " line of a loaded script lists it, and no handle holds it");
}

// _GETRHCD(kind, name): an uncounted handle for game script code, whose Script record
// already holds what its file lists through links.
int getResourceHandle(lua_State* L) {
  std::string_view kind = checkNameArg(L, 1);
  std::string_view name = checkNameArg(L, 2);
  // The handle carries the kind as its type name: one of a kind that does not exist
  // could carry an object's ("Text", "Canvas") and pass that object's checks.
  if (!isResourceKind(kind)) {
    const std::string message = "invalid resource kind '" + std::string(kind) + "'";
    raiseScriptError(L, message.c_str());
  }
  Resource* record = findOrCreateResource(kind, name);
  warnIfHeldByNothing(L, record, kind, name);
  pushUncountedResourceHandle(L, record, record->kind.c_str());
  return 1;
}

// _GETFHCD(kind, name): the same as a "File" handle.
int getFileHandle(lua_State* L) {
  std::string_view kind = checkNameArg(L, 1);
  std::string_view name = checkNameArg(L, 2);
  pushUncountedResourceHandle(L, findOrCreateResource(kind, name), fileHandleKind);
  return 1;
}

int toFile(lua_State* L) {
  ObjectHandle* handle = toHandle(L, 1);
  if (handle == nullptr || !isFileKind(handle->typeName)) raiseScriptError(L, "Expected resource");
  pushUncountedResourceHandle(L, static_cast<Resource*>(handle->pointer), fileHandleKind);
  return 1;
}

int isFile(lua_State* L) {
  ObjectHandle* handle = toHandle(L, 1);
  lua_pushboolean(L, handle != nullptr && handle->typeName != nullptr &&
                         std::strcmp(handle->typeName, fileHandleKind) == 0);
  return 1;
}

int areResourcesReady(lua_State* L) {
  lua_pushboolean(L, resourceSystemIdle());
  return 1;
}

// openResource(fileHandle) or openResource(kind, name): a counted handle, but only of
// what the game registered (a short name, a built-in name, an openable record).
int openResource(lua_State* L) {
  if (lua_gettop(L) < 2) {
    auto* record = static_cast<Resource*>(checkHandleArg(L, fileHandleKind));
    pushResourceHandle(L, record);
    return 1;
  }
  std::string_view kind = nameOrEmpty(L, 1);
  std::string_view name = nameOrEmpty(L, 2);
  Resource* record = findOpenableResource(kind, name);
  if (record == nullptr) {
    const std::string message = "invalid " + std::string(kind) + " '" + std::string(name) +
                                "': not a name under game.json's \"names\" nor a built-in name";
    raiseScriptError(L, message.c_str());
  }
  pushResourceHandle(L, record);
  return 1;
}

constexpr LuaGlobal resourceGlobals[] = {
    {"openResource", openResource},
    {"toFile", toFile},
    {"isFile", isFile},
    {"areResourcesReady", areResourcesReady},
};

}  // namespace

void pushUncountedResourceHandle(lua_State* L, Resource* record, const char* typeName) {
  newHandle(L, typeName, record);
}

void pushResourceHandle(lua_State* L, Resource* record) {
  // The userdata first: if Lua cannot allocate it, no reference has been taken.
  newHandle(L, record->kind.c_str(), record);
  if (resourcesOnline.load()) takeResourceReference(record);
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptHost.resourceHandleMetatableRef);
  lua_setmetatable(L, -2);
}

int releaseResourceHandle(lua_State* L) {
  auto* record = static_cast<Resource*>(checkResourceArg(L));
  if (resourcesOnline.load()) releaseResourceReference(record);
  return 0;
}

ResourceHandleNatives resourceHandleNatives() {
  return {releaseResourceHandle, getResourceHandle, getFileHandle};
}

bool registerResourceGlobals(lua_State* L) { return registerLuaGlobals(L, resourceGlobals); }

}  // namespace qv
