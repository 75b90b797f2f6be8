#include "script/blob_fields.h"

#include <cstring>
#include <string>

#include "core/log.h"
#include "resources/resource_registry.h"
#include "script/blobs.h"
#include "script/handles.h"
#include "script/protected_call.h"
#include "script/script_interrupt.h"

namespace qv {
namespace {

int getFieldBody(lua_State* L) {  // (table, key)
  lua_gettable(L, 1);
  return 1;
}

}  // namespace

bool rawFlag(lua_State* L, int index, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, index);
  bool set = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return set;
}

void setRawField(lua_State* L, int index, const char* key) {  // value on the stack top
  lua_pushstring(L, key);
  lua_insert(L, -2);
  lua_rawset(L, index);
}

bool blobIsActive(lua_State* L, int index) { return rawFlag(L, index, "_ACTQVE"); }

// The thread the state was made with. A coroutine is a thread of the same state, with its
// registry and so its one active list: the state is known by its main thread.
lua_State* mainThreadOf(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main;
}

// The engine's lists hold what the global tInsert stored, and a game may have replaced it
// with a function of its own (one that appends the position it is given, say). An entry
// that is no table is never read as a blob: it is named in a warning and skipped.
bool isBlobEntry(lua_State* L, int entry, const char* list, lua_Integer position) {
  if (lua_istable(L, entry)) return true;
  logWarning(std::string(list) + " entry " + std::to_string(position) + " is a " + luaL_typename(L, entry) +
             ", not a blob, and is skipped");
  return false;
}

void setBlobActive(lua_State* L, int index, bool active) {
  if (active)
    lua_pushboolean(L, 1);
  else
    lua_pushnil(L);
  setRawField(L, index, "_ACTQVE");
}

// Pushes `field` of the blob at `index`, read with metamethods as the game's code reads it
// (a class may give a default, or compute it). That "__index" is game code and may raise;
// an error must not end the walk that asked halfway through its tree, so the read is
// protected: a failure pushes nil, and is a warning naming the blob's Script, the field and
// what its nil stands for (`meaning`), once per Script and field.
void pushBlobField(lua_State* L, int index, const char* field, const char* meaning) {
  index = lua_absindex(L, index);
  lua_pushstring(L, field);
  if (lua_rawget(L, index) != LUA_TNIL || !lua_getmetatable(L, index)) return;  // no metamethod to run
  lua_pop(L, 2);
  lua_pushcfunction(L, getFieldBody);
  lua_pushvalue(L, index);
  lua_pushstring(L, field);
  if (lua_pcall(L, 2, 1, 0) == LUA_OK) return;
  if (lua_type(L, -1) == LUA_TSTRING && isScriptInterruption(lua_tostring(L, -1))) {
    lua_pop(L, 1);  // named when it was made
    lua_pushnil(L);
    return;
  }
  const std::string script = blobScriptName(L, index);
  if (blobState.loggedFieldFailures.emplace(script, field).second) {
    const std::string subject = script.empty() ? "a blob" : "the blob of Script \"" + script + "\"";
    if (lua_type(L, -1) != LUA_TSTRING && lua_type(L, -1) != LUA_TNUMBER) {
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, -1));
      lua_remove(L, -2);
    }
    lua_pushstring(L, ("; the blob walk read " + std::string(field) + " of " + subject + ", which " + meaning).c_str());
    lua_concat(L, 2);  // the error's own text first: it names the place that raised
    logLuaError(L);
  } else {
    lua_pop(L, 1);
  }
  lua_pushnil(L);
}

// A blob's depth, converted as Lua converts numbers; anything that is not a number
// (a failed read too) reads 0.
double readDepth(lua_State* L, int index) {
  pushBlobField(L, index, "depth", "counts as depth 0");
  int isNumber = 0;
  double depth = lua_tonumberx(L, -1, &isNumber);
  lua_pop(L, 1);
  return isNumber ? depth : 0.0;
}

// A class instance answers _CLASSNM (through its metatable); plain blobs do not.
bool isClassInstance(lua_State* L, int index) {
  pushBlobField(L, index, "_CLASSNM", "counts as no class instance");
  bool instance = !lua_isnil(L, -1);
  lua_pop(L, 1);
  return instance;
}

// The Script a blob was made from, or null for a plain table.
Resource* blobScript(lua_State* L, int blob) {
  lua_pushstring(L, "_RSRFNM");
  lua_rawget(L, blob);
  ObjectHandle* handle = toHandle(L, -1);
  lua_pop(L, 1);
  if (!handle || !handle->pointer || !handle->typeName || std::strcmp(handle->typeName, "Script") != 0) return nullptr;
  return static_cast<Resource*>(handle->pointer);
}

// The name of the Script a blob was made from, or "" for a plain table.
std::string blobScriptName(lua_State* L, int blob) {
  Resource* script = blobScript(L, blob);
  return script ? script->canonicalName : std::string();
}

}  // namespace qv
