#pragma once
// Reading script values into a stage's uniform members, and the stage-input globals.

#include <lua.hpp>

#include <cstdint>

#include "script/lua_registration.h"

namespace qv {

struct StageInstance;

enum MaterialFloatsCode : int { kFloatsFull = 0, kFloatsRoomLeft = 1, kFloatsTooMany = 2, kFloatsNotANumber = 3 };

// Reads the value on top of the stack (a number, or plain tables of numbers nested to a
// bounded depth) into floats from `cursor` up to `end`, advancing the cursor. A cycle or
// a nesting deeper than the limit counts as not a number.
int readMaterialFloats(lua_State* L, float*& cursor, float* end, int depth = 0);
constexpr int kMaterialFloatsDepth = 32;

void setStageValues(lua_State* L, StageInstance& instance);
void setStageImages(lua_State* L, StageInstance& instance);
void setStageCanvases(lua_State* L, StageInstance& instance);

extern const LuaGlobal materialInputGlobals[12];

}  // namespace qv
