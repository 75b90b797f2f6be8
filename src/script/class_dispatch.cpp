#include "script/class_dispatch.h"

#include <cstddef>
#include <cstdint>

#include "script/protected_call.h"

namespace qv {
namespace {

// Upvalues of the two dispatch closures.
constexpr int kAccessorsUpvalue = 1;  // the AccessorTable of G (for __index) or S (for __newindex)
constexpr int kMetatableUpvalue = 2;
constexpr int kValueKeyUpvalue = 3;  // the string "V_", interned once

// A getter or setter under the address of its property's name.
struct AccessorEntry {
  const void* key;  // the name string as lua_topointer gives it; null in an empty entry
  lua_CFunction function;
};

// An open-addressed copy of G or S in a full userdata, the dispatch closure's upvalue.
// Finding a key here costs one API call (lua_topointer) where a raw get on G costs three
// (push the key, get, lua_tocfunction). An address stays valid because the userdata's
// user value anchors every name string, so none is collected and its address reused
// while the closure lives. Only a string can have a live string's address: any other
// collectable value is an object of its own, and light userdata are made by native code,
// which never hands out the addresses of Lua strings.
//
// A name too long for Lua to intern is a new string wherever it is made, so its address
// finds nothing: such names are looked up by content, in the anchor, where each is the
// key of its function (the interned names fill the anchor's array part).
struct AccessorTable {
  std::size_t mask;         // entries - 1, entries being a power of two
  bool longNames;           // some names are in the anchor only

  AccessorEntry* entries() { return reinterpret_cast<AccessorEntry*>(this + 1); }

  static std::size_t home(const void* key, std::size_t mask) {
    const auto address = reinterpret_cast<std::uintptr_t>(key);
    return ((address >> 4) ^ (address >> 10)) & mask;  // allocations are 16-byte aligned
  }
  // A key that is no collectable value has the address null: it ends at an empty entry.
  lua_CFunction find(const void* key) {
    AccessorEntry* table = entries();
    for (std::size_t i = home(key, mask);; i = (i + 1) & mask) {
      if (table[i].key == key) return table[i].function;
      if (table[i].key == nullptr) return nullptr;
    }
  }
};
static_assert(sizeof(AccessorTable) % alignof(AccessorEntry) == 0);

// The key of the property access in progress on this thread, so that an accessor's error
// can name the property (accessedPropertyName); one store per access, read only then.
thread_local const void* accessedKey = nullptr;

AccessorTable* upvalueAccessors(lua_State* L) {
  return static_cast<AccessorTable*>(lua_touserdata(L, lua_upvalueindex(kAccessorsUpvalue)));
}

// Pushes an AccessorTable of the string -> native function pairs of the table at
// `accessors`, with the names anchored in its user value.
void pushAccessorTable(lua_State* L, int accessors) {
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, accessors) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && lua_tocfunction(L, -1) != nullptr) ++count;
    lua_pop(L, 1);
  }
  std::size_t size = 2;  // at most half full, so a miss soon meets an empty entry
  while (size < 2 * count) size *= 2;
  auto* table = static_cast<AccessorTable*>(lua_newuserdatauv(L, sizeof(AccessorTable) + size * sizeof(AccessorEntry), 1));
  table->mask = size - 1;
  table->longNames = false;
  for (std::size_t i = 0; i < size; ++i) table->entries()[i] = {nullptr, nullptr};

  lua_createtable(L, int(count), 0);  // the names' anchor
  int anchored = 0;
  lua_pushnil(L);
  while (lua_next(L, accessors) != 0) {
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING || function == nullptr) continue;
    const void* key = lua_topointer(L, -1);
    std::size_t length = 0;
    const char* name = lua_tolstring(L, -1, &length);
    lua_pushlstring(L, name, length);
    const bool interned = lua_topointer(L, -1) == key;
    lua_pop(L, 1);
    if (!interned) {
      lua_pushvalue(L, -1);
      lua_pushcfunction(L, function);
      lua_rawset(L, -4);
      table->longNames = true;
      continue;
    }
    std::size_t i = AccessorTable::home(key, table->mask);
    while (table->entries()[i].key != nullptr) i = (i + 1) & table->mask;
    table->entries()[i] = {key, function};
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, ++anchored);
  }
  lua_setiuservalue(L, -2, 1);
}

// The accessor for the long name at index 2 (or nothing), found in the anchor of the
// closure's accessor table. Kept out of line: the common look-up stays small enough to be
// compiled into each dispatch function.
[[gnu::noinline]] lua_CFunction findLongName(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return nullptr;
  lua_getiuservalue(L, lua_upvalueindex(kAccessorsUpvalue), 1);
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  const lua_CFunction function = lua_tocfunction(L, -1);
  lua_pop(L, 2);
  return function;
}

// The accessor for the key at index 2, `accessors` being the closure's accessor table.
inline lua_CFunction findAccessor(lua_State* L, AccessorTable* accessors) {
  const void* key = lua_topointer(L, 2);
  accessedKey = key;
  const lua_CFunction found = accessors->find(key);
  if (found != nullptr || !accessors->longNames) [[likely]]
    return found;
  return findLongName(L);
}

// Pushes V_ of the instance at index 1 and tells whether it is set (neither nil nor
// false). An instance holds V_ itself while its value lives; one whose value is gone
// does not, so the read comes back into __index once, for "V_", which is no property
// and answers nil from the metatable. An ordinary get is one API call where a raw one
// needs two (the type check first, as a raw get on what is not a table reads memory that
// is not one): scripts can reach the dispatch functions as instance.__index and call
// them with anything, which an ordinary get handles as Lua does.
bool pushNativeValue(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(kValueKeyUpvalue));
  switch (lua_gettable(L, 1)) {
    case LUA_TNIL: return false;
    case LUA_TBOOLEAN: return lua_toboolean(L, -1);
    default: return true;
  }
}

// A script may also call the dispatch functions itself, with any arguments: the
// functions then read nothing that is not there, and a getter or setter gets V_ of
// whatever came first, which it checks as it checks any argument.
//
// __index(t, k), called only for keys the instance does not hold. With a getter for k and
// V_ set, the getter runs in this frame with the native value at index 1, so a property
// read costs one native call, less than a Lua function calling the getter.
int indexWith(lua_State* L, AccessorTable* getters) {
  // The stack is (t, k): metamethods get exactly their operands.
  const lua_CFunction getter = findAccessor(L, getters);
  if (getter != nullptr && pushNativeValue(L)) {  // t, k, V_
    lua_copy(L, -1, 1);                           // V_, k, V_
    return guardNativeMemory(L, [&] { return getter(L); });
  }
  lua_settop(L, 2);
  if (!lua_istable(L, 1)) return 0;
  lua_pushvalue(L, 2);
  if (lua_rawget(L, 1) != LUA_TNIL) return 1;
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(kMetatableUpvalue));
  return 1;
}

// __newindex(t, k, v): a setter for k with V_ set runs in this frame with the native value
// at index 1 and v at 2; anything else is stored raw in the instance.
int newIndexWith(lua_State* L, AccessorTable* setters) {
  // The stack is (t, k, v).
  const lua_CFunction setter = findAccessor(L, setters);
  if (setter != nullptr && pushNativeValue(L)) {  // t, k, v, V_
    lua_copy(L, -1, 1);
    lua_copy(L, 3, 2);  // V_, v, v, V_
    return guardNativeMemory(L, [&] {
      setter(L);
      return 0;
    });
  }
  lua_settop(L, 3);
  if (lua_istable(L, 1)) lua_rawset(L, 1);
  return 0;
}

int classIndex(lua_State* L) { return indexWith(L, upvalueAccessors(L)); }
int classNewIndex(lua_State* L) { return newIndexWith(L, upvalueAccessors(L)); }

void pushDispatchClosure(lua_State* L, int accessors, int meta, lua_CFunction dispatch) {
  lua_pushvalue(L, accessors);
  lua_pushvalue(L, meta);
  lua_pushliteral(L, "V_");
  lua_pushcclosure(L, dispatch, 3);
}

}  // namespace

void setClassDispatch(lua_State* L, int meta) {
  meta = lua_absindex(L, meta);
  lua_getfield(L, meta, "G");
  pushAccessorTable(L, lua_gettop(L));
  const int getters = lua_gettop(L);
  lua_getfield(L, meta, "S");
  pushAccessorTable(L, lua_gettop(L));
  const int setters = lua_gettop(L);
  pushDispatchClosure(L, getters, meta, classIndex);
  lua_setfield(L, meta, "__index");
  pushDispatchClosure(L, setters, meta, classNewIndex);
  lua_setfield(L, meta, "__newindex");
  lua_pop(L, 4);
}

std::string accessedPropertyName(lua_State* L, int function) {
  const lua_CFunction dispatch = lua_tocfunction(L, function);
  if ((dispatch != classIndex && dispatch != classNewIndex) || !lua_checkstack(L, 3)) return {};
  function = lua_absindex(L, function);
  std::string name;
  if (lua_getupvalue(L, function, kMetatableUpvalue) != nullptr) {
    if (lua_istable(L, -1)) {
      lua_pushliteral(L, "_CLASSNM");
      if (lua_rawget(L, -2) == LUA_TSTRING) name = lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  // The anchor's array part holds every interned name: the one at the key's address.
  std::string property;
  if (lua_getupvalue(L, function, kAccessorsUpvalue) != nullptr) {
    if (lua_type(L, -1) == LUA_TUSERDATA) {
      if (lua_getiuservalue(L, -1, 1) == LUA_TTABLE) {
        const lua_Integer count = lua_Integer(lua_rawlen(L, -1));
        for (lua_Integer i = 1; i <= count && property.empty(); ++i) {
          if (lua_rawgeti(L, -1, i) == LUA_TSTRING && lua_topointer(L, -1) == accessedKey)
            property = lua_tostring(L, -1);
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  if (property.empty()) return {};
  return name.empty() ? property : name + "." + property;
}

}  // namespace qv
