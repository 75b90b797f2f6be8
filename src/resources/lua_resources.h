#pragma once
// Resource handles in Lua and the resource system's Lua globals.
//
// A counted handle is a two-word userdata {record, kind name} carrying the handle
// metatable; it holds one reference from creation until Lua collects it. Handles without
// the metatable count nothing; those whose kind name is "File" stand for a resource's
// file and openResource turns them into counted handles.

#include <lua.hpp>

#include "resources/resource_registry.h"
#include "script/lua_state.h"

namespace qv {

// The name that marks a handle standing for a resource's file.
inline constexpr const char* fileHandleKind = "File";

// Pushes a counted handle of the record; while the resource system runs it takes one
// reference (the first queues the load). May raise a Lua memory error.
void pushResourceHandle(lua_State* L, Resource* record);

// Pushes an uncounted handle {record, typeName}; no metatable, no reference.
void pushUncountedResourceHandle(lua_State* L, Resource* record, const char* typeName);

// The finaliser of counted handles: releases the handle's reference while the resource
// system runs; after it has stopped, nothing changes.
int releaseResourceHandle(lua_State* L);

// What the Lua state's set-up installs for the resource system: the finaliser and the
// game scripts' _GETRHCD and _GETFHCD.
ResourceHandleNatives resourceHandleNatives();

// Registers openResource, toFile, isFile and areResourcesReady. False when it failed.
bool registerResourceGlobals(lua_State* L);

}  // namespace qv
