#pragma once
// Native objects as Lua class instances.
//
// An instance is a plain table whose raw field V_ holds the native value (usually an
// ObjectHandle; the sound classes store a number). Its metatable, built once per class
// during API registration, turns reads and writes of properties into calls of native
// getters and setters with the native value, and supplies the class's methods, its
// method aliases (methods that are Lua globals, e.g. Text's Draw is drawText) and
// `_CLASSNM`, the class name, which tells instances from plain tables.

#include <lua.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Getters and setters run inside the dispatch's frame with more on the stack than their
// arguments: each reads its arguments by positive index only (class_dispatch.h).
struct ClassProperty {
  std::string name;
  lua_CFunction getter;  // called with the native value (index 1); returns the property's value
  lua_CFunction setter;  // called with the native value (index 1) and the new value (index 2)
};

struct ClassMethod {
  std::string name;
  lua_CFunction function;  // called with the instance table first
};

struct ClassMethodAlias {
  std::string name;
  std::string global;  // the Lua global whose value the metatable holds under `name`
};

// What a registrar describes before the metatable is built; thrown away afterwards.
struct ClassDescriptor {
  std::string name;
  std::vector<ClassProperty> properties;
  std::vector<ClassMethod> methods;  // registrars append native methods directly
  std::vector<ClassMethodAlias> aliases;
  lua_CFunction finaliser = nullptr;  // called with the native value when collected
};

// Either function may be null.
void addClassProperty(ClassDescriptor& descriptor, std::string name, lua_CFunction getter,
                      lua_CFunction setter);
void addClassMethodAlias(ClassDescriptor& descriptor, std::string name, std::string globalName);

// Appends the base's properties, aliases and methods, in that order, and takes its
// finaliser (also when it has none). Call it on an empty descriptor, then add the
// derived class's own members: later entries of the same name win.
void inheritClass(ClassDescriptor& derived, const ClassDescriptor& base);

// Builds the class metatable, records it in the class registry under the class name and
// returns its registry reference (LUA_NOREF when building failed; that is logged).
// Every global named by an alias must be registered before. Never raises.
int buildClassMetatable(const ClassDescriptor& descriptor, lua_State* L);

void destroyClassDescriptor(ClassDescriptor& descriptor);

// Replaces the native value on the stack top by a new instance of `className`.
// `shellIndex` 0 means no shell; a positive index names a shell table; a negative one
// the value just below the native value. Each shell field is assigned to the instance
// with metamethods, so fields named like a property with a setter go to the setter.
// An unknown class leaves the native value where it is. Raises "invalid class shell"
// when the shell has a metatable; call it from a native Lua function.
void newClassInstance(lua_State* L, std::string_view className, int shellIndex);

// The "__gc" closure of classes with a finaliser (upvalue 1: the finaliser): calls the
// finaliser with the raw V_ in protected mode, then clears V_.
int finalizeClassInstance(lua_State* L);

}  // namespace qv
