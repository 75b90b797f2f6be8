#include "script/script_place.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "script/class_dispatch.h"
#include "script/protected_call.h"

namespace qv {
namespace {

struct EngineFunctionNames {
  std::mutex mutex;  // registration runs on the start-up worker, errors on the game thread
  std::unordered_map<lua_CFunction, std::string> names;
};

EngineFunctionNames& engineFunctionNames() {
  static EngineFunctionNames names;
  return names;
}

// The function's registered name; empty when the engine gave it none.
std::string registeredName(lua_CFunction function) {
  if (function == nullptr) return {};
  EngineFunctionNames& registry = engineFunctionNames();
  std::lock_guard lock(registry.mutex);
  auto found = registry.names.find(function);
  return found != registry.names.end() ? found->second : std::string();
}

}  // namespace

bool isEngineChunk(const char* source) {
  static constexpr const char* engineChunks[] = {
      "=[Lore]", "=[qvedat]", "=[qvelua]", "=[qvecoo]", "=[qveblob]", "=[callqueue]", "=[QVE Start Game]", "=",
  };
  for (const char* chunk : engineChunks)
    if (std::strcmp(source, chunk) == 0) return true;
  return false;
}

void nameEngineFunction(lua_CFunction function, std::string_view name) {
  EngineFunctionNames& registry = engineFunctionNames();
  std::lock_guard lock(registry.mutex);
  registry.names.try_emplace(function, name);
}

std::string gameCodePlace(lua_State* L) {
  lua_Debug frame{};
  for (int level = 0; lua_getstack(L, level, &frame); ++level) {
    if (!lua_getinfo(L, "Sl", &frame)) continue;
    if (std::strcmp(frame.what, "C") == 0 || isEngineChunk(frame.source)) continue;
    if (frame.currentline <= 0) return {};
    return std::string(frame.short_src) + ":" + std::to_string(frame.currentline) + ": ";
  }
  return {};
}

std::string scriptErrorPrefix(lua_State* L) {
  if (!lua_checkstack(L, 1)) return {};
  std::string registered;  // the first engine-registered function below the game's line
  std::string place;
  lua_Debug frame{};
  lua_Debug called{};  // the frame just below the current one: what the game's code called
  bool haveCalled = false;
  int calledLevel = 0;
  bool reachedGame = false;
  for (int level = 0; lua_getstack(L, level, &frame); ++level) {
    lua_getinfo(L, "Slnf", &frame);
    const lua_CFunction function = engineFunctionAt(L, -1);
    lua_pop(L, 1);
    const bool native = std::strcmp(frame.what, "C") == 0;
    if (native || isEngineChunk(frame.source)) {
      if (registered.empty()) registered = registeredName(function);
      called = frame;
      calledLevel = level;
      haveCalled = true;
      continue;
    }
    if (frame.currentline > 0) place = std::string(frame.short_src) + ":" + std::to_string(frame.currentline) + ": ";
    reachedGame = true;
    break;
  }
  // The line's own name for a method it called (body:ApplyForce), which may be another
  // name of a registered global; for a property it read or set, "Class.property";
  // otherwise the registered name, which holds under any alias; otherwise the line's
  // name, unless that is a metamethod's event ("index"), which names no property.
  const char* lineName = haveCalled && reachedGame ? called.name : nullptr;
  const char* lineKind = haveCalled && reachedGame ? called.namewhat : "";
  std::string name = registered;
  if (lineName != nullptr && std::strcmp(lineKind, "method") == 0) {
    name = lineName;
  } else if (lineName != nullptr && std::strcmp(lineKind, "metamethod") == 0) {
    if (lua_getstack(L, calledLevel, &frame) && lua_getinfo(L, "f", &frame)) {
      const std::string property = accessedPropertyName(L, -1);
      lua_pop(L, 1);
      if (!property.empty()) name = property;
    }
  } else if (name.empty() && lineName != nullptr) {
    name = lineName;
  }
  if (name.empty()) return place;
  return place + name + ": ";
}

GivenFunction describeGivenFunction(lua_State* L, int index) {
  GivenFunction given;
  if (lua_type(L, index) != LUA_TFUNCTION) {
    given.what = std::string("a ") + luaL_typename(L, index) + " value";
    return given;
  }
  if (lua_iscfunction(L, index)) {
    const std::string name = registeredName(lua_tocfunction(L, index));
    given.what = name.empty() ? "a native function" : "the native function " + name;
    return given;
  }
  lua_Debug ar;
  lua_pushvalue(L, index);
  if (lua_getinfo(L, ">S", &ar) && ar.linedefined > 0)
    given.place = std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) + ": ";
  given.what = given.place.empty() ? "a Lua function" : "the function defined here";
  return given;
}

}  // namespace qv
