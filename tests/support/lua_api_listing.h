#pragma once
// What the engine registered in a Lua state, read back from the state itself: the
// globals beside those of the standard libraries, and every class of the class registry
// with its methods and properties. The Lua reference's test and the API fuzzer both
// enumerate the API through this one function, so what is documented is what is fuzzed.

#include <lua.hpp>

#include <map>
#include <set>
#include <string>

namespace qvtest {

struct LuaClassMembers {
  std::set<std::string> methods;  // the metatable's functions, less the class system's own
  std::set<std::string> getters;  // properties scripts can read
  std::set<std::string> setters;  // properties scripts can assign
};

struct LuaApi {
  std::set<std::string> functions;  // global functions the standard libraries do not make
  std::set<std::string> constants;  // the other globals they do not make
  std::map<std::string, LuaClassMembers> classes;  // by class name
};

// Reads the API of `L` (its globals and the engine's class registry); leaves the stack
// as it found it.
LuaApi listLuaApi(lua_State* L);

}  // namespace qvtest
