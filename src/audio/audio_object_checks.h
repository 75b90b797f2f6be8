#pragma once
// The check of a value given where an audio object belongs (an AudioSrc's filter, a zones
// entry's filter, a zone's effect). FILTER_, EFFECT_ and REVERB share their names with the
// objects they make, so the likeliest mistake is the constant in place of the object: the
// message says what was given, where, and how the object is made.

#include <lua.hpp>

#include <string>

namespace qv {

enum class AudioObjectKind { Filter, Effect };

// The record behind the "V_" of the object at `index` (read with metamethods) when it is a
// handle of the kind's type; null for such a handle whose finaliser already ran. Anything
// else raises the argument error: "received '<given>' ... but expected '<type>' for
// <place>; <how one is made>", `place` being what the script gave it for ("filter",
// "argument 1 of makeAudioZone", ...).
void* checkAudioObject(lua_State* L, int index, AudioObjectKind kind, const std::string& place);

// The names of the audio constants, for the messages: the FILTER_ or EFFECT_ constant of
// a value (null when none has it).
const char* filterConstantName(lua_Integer value);
const char* effectConstantName(lua_Integer value);

}  // namespace qv
