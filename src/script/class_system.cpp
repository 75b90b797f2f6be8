/*
 * Turns class descriptors into Lua metatables and wraps native values in instances of them.
 * Registration code fills a ClassDescriptor, starting from a base's where there is one;
 * buildClassMetatable builds the table under protection and records its registry reference by
 * class name, which newClassInstance later looks up. An instance keeps its native value in V_,
 * which the "__gc" closure hands to the class's finaliser.
 */
#include "script/class_system.h"

#include <utility>

#include "script/class_dispatch.h"
#include "script/protected_call.h"
#include "script/script_place.h"
#include "script/script_host.h"

namespace qv {
namespace {

// Pops the value on the stack top into the table. `table` must be an absolute index, as pushing
// the name shifts relative ones.
void rawSetField(lua_State* L, int table, const char* name) {
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, table);
}

int buildMetatable(lua_State* L, const ClassDescriptor& descriptor) {
  // The 7 extra slots are for G, S, __index, __newindex, __metatable, __gc and _CLASSNM.
  lua_createtable(L, 0, int(descriptor.methods.size() + descriptor.aliases.size()) + 7);
  const int meta = lua_gettop(L);
  // G and S, filled in property order, then the dispatch over them.
  lua_newtable(L);
  for (const ClassProperty& property : descriptor.properties) {
    // A null accessor writes nothing, so a derived property without a getter keeps an inherited
    // getter of the same name; setters below behave alike.
    if (property.getter == nullptr) continue;
    lua_pushcfunction(L, property.getter);
    lua_setfield(L, -2, property.name.c_str());
  }
  lua_setfield(L, meta, "G");
  lua_newtable(L);
  for (const ClassProperty& property : descriptor.properties) {
    if (property.setter == nullptr) continue;
    lua_pushcfunction(L, property.setter);
    lua_setfield(L, -2, property.name.c_str());
  }
  lua_setfield(L, meta, "S");
  setClassDispatch(L, meta);

  // With false here, a script's getmetatable returns false and its setmetatable raises.
  lua_pushboolean(L, 0);
  rawSetField(L, meta, "__metatable");

  for (const ClassMethod& method : descriptor.methods) {
    nameEngineFunction(method.function, method.name);
    pushScriptNative(L, method.function);
    rawSetField(L, meta, method.name.c_str());
  }
  // The global's value is copied now, so reassigning the global later leaves the class unchanged.
  for (const ClassMethodAlias& alias : descriptor.aliases) {
    lua_getglobal(L, alias.global.c_str());
    rawSetField(L, meta, alias.name.c_str());
  }
  if (descriptor.finaliser != nullptr) {
    pushScriptNative(L, descriptor.finaliser);
    lua_pushcclosure(L, finalizeClassInstance, 1);
    rawSetField(L, meta, "__gc");
  }
  lua_pushlstring(L, descriptor.name.data(), descriptor.name.size());
  rawSetField(L, meta, "_CLASSNM");

  // luaL_ref pops the metatable, leaving its reference as the single result.
  lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
  return 1;
}

}  // namespace

void addClassProperty(ClassDescriptor& descriptor, std::string name, lua_CFunction getter,
                      lua_CFunction setter) {
  descriptor.properties.push_back({std::move(name), getter, setter});
}

void addClassMethodAlias(ClassDescriptor& descriptor, std::string name, std::string globalName) {
  descriptor.aliases.push_back({std::move(name), std::move(globalName)});
}

void inheritClass(ClassDescriptor& derived, const ClassDescriptor& base) {
  for (const ClassProperty& property : base.properties)
    addClassProperty(derived, property.name, property.getter, property.setter);
  for (const ClassMethodAlias& alias : base.aliases) addClassMethodAlias(derived, alias.name, alias.global);
  for (const ClassMethod& method : base.methods) derived.methods.push_back(method);
  derived.finaliser = base.finaliser;
}

int buildClassMetatable(const ClassDescriptor& descriptor, lua_State* L) {
  if (!runProtected(L, 0, 1, [&descriptor](lua_State* state) { return buildMetatable(state, descriptor); }))
    return LUA_NOREF;
  const int ref = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  scriptHost.classRegistry.insert_or_assign(descriptor.name, ref);
  return ref;
}

void destroyClassDescriptor(ClassDescriptor& descriptor) { descriptor = ClassDescriptor{}; }

void newClassInstance(lua_State* L, std::string_view className, int shellIndex) {
  auto found = scriptHost.classRegistry.find(className);
  if (found == scriptHost.classRegistry.end()) return;

  int shell = 0;
  if (shellIndex > 0) shell = shellIndex;
  // Fixed before anything is pushed: with the native value at index 3, the shell is index 2.
  if (shellIndex < 0) shell = lua_gettop(L) - 1;
  if (shell != 0 && lua_getmetatable(L, shell)) {
    lua_pop(L, 1);
    raiseScriptError(L, "invalid class shell");
  }

  const int value = lua_gettop(L);
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, value);
  lua_setfield(L, -2, "V_");  // the table has no metatable yet: a raw set
  lua_rawgeti(L, LUA_REGISTRYINDEX, found->second);
  // Needs V_ and the metatable in place before the shell is copied, so that setters run and find
  // their native value.
  lua_setmetatable(L, -2);

  if (shell != 0 && lua_istable(L, shell)) {
    const int instance = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, shell) != 0) {
      // A shell's own V_ would replace the native value: the object would be lost
      // without its finaliser ever running.
      size_t length = 0;
      // The type test comes first because lua_tolstring would turn a number key into a string in
      // place and confuse lua_next.
      const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
      if (key != nullptr && std::string_view(key, length) == "V_") {
        lua_pop(L, 1);
        continue;
      }
      // From key, value to key, key, value: lua_settable takes the upper pair and the lower key
      // continues the traversal.
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_settable(L, instance);  // honours __newindex: setters receive their fields
    }
  }
  lua_replace(L, value);
}

int finalizeClassInstance(lua_State* L) {
  if (!lua_istable(L, 1)) return 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushstring(L, "V_");
  lua_rawget(L, 1);
  callProtected(L, 1, 0);
  // Clearing V_ means a repeated call passes nil to the finaliser, not the same value again.
  lua_pushstring(L, "V_");
  lua_pushnil(L);
  lua_rawset(L, 1);
  return 0;
}

}  // namespace qv
