/*
 * Turns a Lua value into the filter or effect record behind it, or raises a script error that says
 * what was given and how to make the right object. The good path only compares the type name of
 * the handle in "V_". On a mismatch describeGiven supplies both halves of the message: the
 * description of the value and the advice that ends it. Numbers get the most detail, as a script
 * can easily pass a constant where the object made from it is needed.
 */
#include "audio/audio_object_checks.h"

#include <cstring>

#include "audio/audio_efx.h"
#include "audio/reverb_presets.h"
#include "script/handles.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// The name of the class of a class instance, or null.
const char* className(lua_State* L, int index) {
  if (!lua_istable(L, index) || !lua_getmetatable(L, index)) return nullptr;
  lua_pushliteral(L, "_CLASSNM");
  lua_rawget(L, -2);
  const char* name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
  lua_pop(L, 2);  // the name stays alive in the metatable
  return name;
}

// What the value at `index` is, for the message: a handle's type, a class's name, or the
// Lua type; a number also with its value and the constants that have it.
std::string describeGiven(lua_State* L, int index, const ObjectHandle* handle, AudioObjectKind kind,
                          std::string& made) {
  // `made` starts as general advice and is replaced further down when the number matches a known
  // constant.
  const char* wanted = kind == AudioObjectKind::Filter ? "filter" : "effect";
  made = kind == AudioObjectKind::Filter
             ? "make a filter with makeAudioFilter({type = FILTER_LOWPASS}) (or FILTER_HIGHPASS, FILTER_BANDPASS)"
             : "make an effect with makeAudioEffect(EFFECT_...) or makeAudioEffectPreset(REVERB....)";
  // The handle's type is tried first because it says most: an effect passed as a filter is
  // reported as 'AudioEffect'.
  if (handle && handle->typeName) return std::string("'") + handle->typeName + "'";
  if (const char* name = className(L, index)) return std::string("'") + name + "'";
  if (lua_type(L, index) != LUA_TNUMBER) return std::string("'") + luaL_typename(L, index) + "'";

  // lua_tostring changes a number into a string in place, so it is given a copy and the script's
  // own value stays a number.
  lua_pushvalue(L, index);
  std::string given = std::string("'number' ") + lua_tostring(L, -1);
  lua_pop(L, 1);
  int isInteger = 0;
  // A float with a whole value such as 2.0 counts as 2 here; 2.5 is reported by its value alone.
  const lua_Integer value = lua_tointegerx(L, index, &isInteger);
  if (!isInteger) return given;
  std::string names, makers;
  auto add = [&](const std::string& name, const char* what, const std::string& maker) {
    names += (names.empty() ? "" : ", or ") + name + ", " + what;
    makers += (makers.empty() ? "" : " or ") + maker;
  };
  if (kind == AudioObjectKind::Filter) {
    if (value == 0) {
      made = "to take the filter off, give nil; " + made;
      // The empty maker leaves `makers` empty, so the advice to give nil is not replaced at the
      // end.
      add("FILTER_NONE", "no filter type", "");
    } else if (const char* name = filterConstantName(value)) {
      add(name, "a filter type", std::string("makeAudioFilter({type = ") + name + "})");
    }
  } else {
    // The two lookups are independent: one number can be both an effect type and a preset index,
    // and the message then offers both, joined by "or".
    if (const char* name = effectConstantName(value))
      add(name, "an effect type", std::string("makeAudioEffect(") + name + ")");
    if (value >= 0 && size_t(value) < reverbPresetCount) {
      const std::string preset = "REVERB." + std::string(reverbPresetTable[size_t(value)].name);
      add(preset, "a reverb preset", "makeAudioEffectPreset(" + preset + ")");
    }
  }
  if (names.empty()) return given;
  if (!makers.empty()) made = std::string("make the ") + wanted + " with " + makers;
  return given + " (" + names + ", not " + (kind == AudioObjectKind::Filter ? "a filter" : "an effect") + ")";
}

}  // namespace

// Gives back the handle's pointer unchanged. Nil raises like any other wrong value, so callers
// that allow nil must test for it first.
void* checkAudioObject(lua_State* L, int index, AudioObjectKind kind, const std::string& place) {
  index = lua_absindex(L, index);
  const char* typeName = kind == AudioObjectKind::Filter ? audioFilterHandleName : audioEffectHandleName;
  if (lua_istable(L, index))
    lua_getfield(L, index, "V_");
  else
    lua_pushnil(L);
  const ObjectHandle* handle = lua_type(L, -1) == LUA_TUSERDATA ? toUserdataHandle(L, -1) : nullptr;
  if (handle && handle->typeName && std::strcmp(handle->typeName, typeName) == 0) {
    void* record = handle->pointer;
    lua_pop(L, 1);
    return record;
  }
  std::string made;
  const std::string given = describeGiven(L, index, handle, kind, made);
  // Popped only now because `handle` points into this userdata, which the stack keeps alive while
  // it is described.
  lua_pop(L, 1);
  const std::string message =
      "received " + given + " but expected '" + typeName + "' for " + place + "; " + made;
  raiseScriptError(L, message.c_str());
}

}  // namespace qv
