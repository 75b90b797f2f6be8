#pragma once
// The save-data globals: startDataSave, startDataLoad, startDataDelete, getDefaultData
// and isDataReady, and the metatable of the request tables they return.

#include <lua.hpp>

namespace qv {

// Registry reference of the request metatable (the built-in chunk "qvedat").
extern int dataTableMetatableRef;

// Registers the globals and builds the request metatable.
void registerDataApi(lua_State* L);

}  // namespace qv
