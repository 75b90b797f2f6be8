/*
 * Builds the Lua environment that game scripts run in. setUpLuaState runs setUp as one protected
 * call, so an error raised by a step is logged and skips every step after it. setUp opens the
 * libraries first, then patches and trims what they defined, and finally adds the engine's own
 * globals. Tables the engine needs later go into the Lua registry, with their references kept in
 * scriptHost.
 */
#include "script/lua_state.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "core/version.h"
#include "script/builtin_chunk.h"
#include "script/lua_call_queue.h"
#include "script/lua_coroutine_guard.h"
#include "script/lua_sandbox.h"
#include "script/protected_call.h"
#include "script/script_host.h"
#include "script/script_interrupt.h"
#include "script/script_place.h"

namespace qv {
namespace {

// The vector metatable: keys "x", "y" and "z" read and write elements 1, 2 and 3.
constexpr std::string_view kVectorChunk =
    "return {__metatable=false,__index=function(t,k) if k==\"x\" then return rawget(t,1) "
    "elseif k==\"y\" then return rawget(t,2) elseif k==\"z\" then return rawget(t,3) else "
    "return rawget(t,k) end end,__newindex=function(t,k,val) if k==\"x\" then "
    "rawset(t,1,val) elseif k==\"y\" then rawset(t,2,val) elseif k==\"z\" then "
    "rawset(t,3,val) else rawset(t,k,val) end end}";

// Everything after the seed: what the sandbox removes and replaces.
constexpr std::string_view kSandboxTail =
    ");math.random();math.random();math.random();os=nil;io=nil;package=nil;loadfile=nil;"
    "dofile=nil;load=nil;require=nil;collectgarbage(\"generational\");local cg<const> "
    "=collectgarbage;collectgarbage=function() cg() end;getmetatable=nil;rawequal=nil;"
    "debug=nil;string.dump=nil";

void openStandardLibraries(lua_State* L) {
  // Only these six: io, os, package and debug would give scripts the machine.
  const luaL_Reg libraries[] = {
      {LUA_GNAME, luaopen_base},         {LUA_COLIBNAME, luaopen_coroutine},
      {LUA_MATHLIBNAME, luaopen_math},   {LUA_STRLIBNAME, luaopen_string},
      {LUA_TABLIBNAME, luaopen_table},   {LUA_UTF8LIBNAME, luaopen_utf8},
  };
  for (const luaL_Reg& library : libraries) {
    luaL_requiref(L, library.name, library.func, 1);
    // luaL_requiref sets the global and also leaves the module on the stack, so each round pops
    // it.
    lua_pop(L, 1);
  }
}

// With a null `release` the metatable gets no __gc, so collecting a handle then calls nothing. The
// false __metatable makes setmetatable refuse to replace it from a script.
void makeResourceHandleMetatable(lua_State* L, lua_CFunction release) {
  lua_createtable(L, 0, 2);
  if (release != nullptr) {
    lua_pushcfunction(L, release);
    lua_setfield(L, -2, "__gc");
  }
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  scriptHost.resourceHandleMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

// The seed completes the call that kSandboxTail closes: a time of 1000 gives
// "math.randomseed(1000);math.random();...". The tail picks the generational collector before it
// replaces collectgarbage with a wrapper that drops its arguments, so scripts can only ask for a
// full collection.
void runSandboxChunk(lua_State* L) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::string text = "math.randomseed(" + std::to_string(now);
  text.append(kSandboxTail);
  runBuiltinChunk(L, text, "qvelua", 0, 0);
}

void makeCallQueue(lua_State* L) {
  lua_createtable(L, 5, 0);
  for (int phase = 1; phase <= 5; ++phase) {
    lua_newtable(L);
    // Pops the inner table into slot `phase`, leaving the outer one on top for luaL_ref.
    lua_rawseti(L, -2, phase);
  }
  scriptHost.callQueueRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void copyTableFunction(lua_State* L, const char* field, const char* global) {
  lua_getglobal(L, LUA_TABLIBNAME);
  lua_getfield(L, -1, field);
  lua_setglobal(L, global);
  lua_pop(L, 1);
}

int setUp(lua_State* L, const ResourceHandleNatives& natives) {
  openStandardLibraries(L);
  // These three need the libraries open: registerListedCoroutines patches the coroutine table only
  // if it exists, and opening the base library later would overwrite the replaced setmetatable.
  registerCoroutineCloseGuard(L);
  registerListedCoroutines(L);
  registerInterruptibleFinalisers(L);

  lua_pushstring(L, kEngineVersion);
  lua_setglobal(L, "QUORVANTIS_VERSION");

  makeResourceHandleMetatable(L, natives.releaseResourceHandle);
  if (natives.getResourceHandle != nullptr) {
    nameEngineFunction(natives.getResourceHandle, "_GETRHCD");
    pushScriptNative(L, natives.getResourceHandle);
    lua_setglobal(L, "_GETRHCD");
  }
  if (natives.getFileHandle != nullptr) {
    nameEngineFunction(natives.getFileHandle, "_GETFHCD");
    pushScriptNative(L, natives.getFileHandle);
    lua_setglobal(L, "_GETFHCD");
  }

  const int top = lua_gettop(L);
  runBuiltinChunk(L, kVectorChunk, "qvecoo", 0, 1);
  if (lua_gettop(L) == top) lua_pushnil(L);  // the chunk failed and has been logged
  // luaL_ref pops one value whatever happened above; for nil it stores nothing and returns
  // LUA_REFNIL.
  scriptHost.vectorMetatableRef = luaL_ref(L, LUA_REGISTRYINDEX);

  // Runs before the registrations below, so its nil assignments cannot wipe a global they set.
  runSandboxChunk(L);

  lua_newtable(L);
  scriptHost.scriptClassesRef = luaL_ref(L, LUA_REGISTRYINDEX);

  makeCallQueue(L);

  registerCallQueueGlobals(L);
  registerSandboxGlobals(L);

  // Captured now: the engine's own list handling must not follow a script that
  // replaces table.insert later.
  copyTableFunction(L, "insert", "tInsert");
  copyTableFunction(L, "remove", "tRemove");
  return 0;
}

}  // namespace

void setUpLuaState(lua_State* L, const ResourceHandleNatives& natives) {
  // Capturing by reference works because the body finishes before runProtected returns.
  runProtected(L, 0, 0, [&natives](lua_State* state) { return setUp(state, natives); });
}

}  // namespace qv
