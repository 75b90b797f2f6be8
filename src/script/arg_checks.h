#pragma once
// The argument checks every native Lua function of the engine reads its arguments with.
//
// Type errors share one message: "received '<given>' but expected '<wanted>' for argument
// <n>", where <given> is a handle's type name or the Lua type name ("no value" for a
// missing argument) and <n> is the argument's position in the script's call: the stack
// index tested, or for a value read out of an argument (an object's field V_, an
// element) the position of that argument. Like every script error it follows the
// script's place and the function's name (raiseScriptError). All errors are raised as
// Lua errors and do not return, and the field reads honour metamethods, which may raise
// too: call these from native Lua functions, or from engine code only inside
// runProtected.

#include <lua.hpp>

#include <cstddef>
#include <type_traits>

namespace qv {

// Raises the shared type-check message naming argument `argument`.
[[noreturn]] void raiseTypeError(lua_State* L, int argument, const char* given, const char* wanted);

// For a userdata at `index`: its pointer when its type name is `wanted` (exact bytes),
// otherwise the type-check message naming the handle's type. A userdata that is not an
// engine handle counts as the type "userdata". Stack unchanged.
void* checkHandle(lua_State* L, int index, const char* wanted);

// checkHandle for a userdata; any other value raises the message with its Lua type name.
// The message names `argument`: the script's argument the value at `index` came from.
void* checkHandleOrValue(lua_State* L, int index, const char* wanted, int argument);
inline void* checkHandleOrValue(lua_State* L, int index, const char* wanted) {
  return checkHandleOrValue(L, index, wanted, index);
}
inline void* checkHandleArg(lua_State* L, const char* wanted) { return checkHandleOrValue(L, 1, wanted, 1); }
// The value on the stack top, read out of argument `argument` (an object's V_).
inline void* checkHandleArgTop(lua_State* L, const char* wanted, int argument = 1) {
  return checkHandleOrValue(L, -1, wanted, argument);
}

// The typed forms, for callers that know what the pointer is.
template <class T>
T* checkHandleArg(lua_State* L, const char* wanted) {
  return static_cast<T*>(checkHandleArg(L, wanted));
}

// The record of the resource handle at index 1 (any kind, "File" included); anything
// else raises "received '<Lua type>' but expected resource for argument 1".
void* checkResourceArg(lua_State* L);
// The same for the value on the stack top, read out of argument `argument`.
void* checkResourceArgTop(lua_State* L, int argument = 1);

// True for a table without a metatable (so not a blob, class instance or vector).
bool isPlainTable(lua_State* L, int index);

// Pushes exactly one value: argument 1's field "V_" (read with metamethods) when
// argument 1 is a table and the field is not nil, otherwise nil.
void unwrapObject(lua_State* L);

// Reads the vector or point table at the positive `index`: elements 1, 2 (and 3) raw,
// each replaced by the field "x", "y" ("z") when that is not nil. nil gives 0, other
// values lua_tonumberx's number (0 for non-numeric). `z` may be null. Stack unchanged.
void readVectorArg(lua_State* L, int index, double* x, double* y, double* z = nullptr);

// Pushes a new vector {x, y, z} with the vector metatable.
void pushVector(lua_State* L, double x, double y, double z);

// Visits every key/value pair of the table at `index` in lua_next order (nothing when
// the value is nil or not a table); the visitor gets the absolute index of the value and must leave the
// stack as it found it. Index -1 is made absolute; other indexes must already be.
using TableVisitor = void (*)(lua_State* L, int valueIndex, void* data);
int forEachInTable(lua_State* L, int index, TableVisitor visitor, void* data);

template <class Visitor>
  requires std::is_invocable_v<Visitor&, lua_State*, int>
int forEachInTable(lua_State* L, int index, Visitor&& visitor) {
  using Stored = std::remove_reference_t<Visitor>;
  return forEachInTable(
      L, index,
      [](lua_State* state, int valueIndex, void* data) { (*static_cast<Stored*>(data))(state, valueIndex); },
      const_cast<void*>(static_cast<const void*>(&visitor)));
}

// Reads field `name` of the table at `index` with metamethods. A value other than nil
// stays pushed (true); nil is popped (false); a non-table pushes nothing (false).
bool getTableField(lua_State* L, const char* name, size_t length, int index);

}  // namespace qv
