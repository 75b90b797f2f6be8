// The game's ports and the mapping functions of the Lua input API.
#include <cmath>

#include "core/log.h"
#include "input/input_source.h"
#include "input/lua_input_args.h"
#include "input/mappings.h"
#include "input/players.h"
#include "script/arg_checks.h"
#include "script/protected_call.h"

namespace qv::lua_input {
namespace {

// Collects the values in the order lua_next meets them and ignores the keys. A value that is
// neither string nor number still adds an empty name. The index must count from the stack's
// bottom, because the loop pushes a key and a value above the table.
std::vector<std::string> nameList(lua_State* L, int index) {
  std::vector<std::string> names;
  if (!isPlainTable(L, index)) return names;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    names.push_back(stringArg(L, -1));
    lua_pop(L, 1);
  }
  return names;
}

// A linear search for the name behind an index. Negative ports are skipped before the cast, since
// -1 would otherwise compare equal to 4294967295. An index with no name gives an empty string.
std::string gamePortName(const std::map<std::string, int32_t>& ports, uint32_t index) {
  for (const auto& [name, port] : ports)
    if (port >= 0 && static_cast<uint32_t>(port) == index) return name;
  return {};
}

// Like its two siblings, expects the table on the stack top. The pushed value moves the table to
// -2, and lua_setfield pops the value again.
void setNumber(lua_State* L, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}
void setBoolean(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}
void setInteger(lua_State* L, const char* key, lua_Integer value) {
  lua_pushinteger(L, value);
  lua_setfield(L, -2, key);
}

// An entry as updateMapping reads it back: the bare port name when every property has
// its default (and not everything is asked for), else a table with the name first.
void pushButtonEntry(lua_State* L, const ButtonMapping& m, bool full) {
  const std::string name = gamePortName(buttonPorts, m.gamePort);
  const ButtonMapping defaults;
  const bool cutoffDiffers = !(m.cutoff == defaults.cutoff);  // a NaN differs
  const bool plain = !cutoffDiffers && m.isInverted == defaults.isInverted && m.isToggle == defaults.isToggle &&
                     m.canConcede == defaults.canConcede && m.repeatFrame == defaults.repeatFrame;
  if (!full && plain) {
    lua_pushlstring(L, name.data(), name.size());
    return;
  }
  lua_createtable(L, 1, 5);
  lua_pushlstring(L, name.data(), name.size());
  // The name goes to index 1 and index 2 stays nil: that is how parseMappingProperties tells one
  // entry from a list.
  lua_rawseti(L, -2, 1);
  if (full || m.repeatFrame != defaults.repeatFrame) setInteger(L, "repeatFrame", m.repeatFrame);
  if (full || cutoffDiffers) setNumber(L, "cutoff", m.cutoff);
  if (full || m.isInverted != defaults.isInverted) setBoolean(L, "isInverted", m.isInverted);
  if (full || m.isToggle != defaults.isToggle) setBoolean(L, "isToggle", m.isToggle);
  if (full || m.canConcede != defaults.canConcede) setBoolean(L, "canConcede", m.canConcede);
}

// Same shape as pushButtonEntry: a mapping that differs only in its scale comes out as the name
// plus a scale field. The three doubles are compared by negated equality, so a NaN counts as
// different and is written out.
void pushAxisEntry(lua_State* L, const AxisMapping& m, bool full) {
  const std::string name = gamePortName(axisPorts, m.gamePort);
  const AxisMapping defaults;
  const bool originDiffers = !(m.origin == defaults.origin);
  const bool deadzoneDiffers = !(m.deadzone == defaults.deadzone);
  const bool scaleDiffers = !(m.scale == defaults.scale);
  const bool plain = m.repeatFrame == defaults.repeatFrame && m.isRelative == defaults.isRelative && !originDiffers &&
                     !deadzoneDiffers && !scaleDiffers && m.canConcede == defaults.canConcede;
  if (!full && plain) {
    lua_pushlstring(L, name.data(), name.size());
    return;
  }
  lua_createtable(L, 1, 6);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawseti(L, -2, 1);
  if (full || m.repeatFrame != defaults.repeatFrame) setInteger(L, "repeatFrame", m.repeatFrame);
  if (full || m.isRelative != defaults.isRelative) setBoolean(L, "isRelative", m.isRelative);
  if (full || originDiffers) setNumber(L, "origin", m.origin);
  if (full || deadzoneDiffers) setNumber(L, "deadzone", m.deadzone);
  if (full || scaleDiffers) setNumber(L, "scale", m.scale);
  if (full || m.canConcede != defaults.canConcede) setBoolean(L, "canConcede", m.canConcede);
}

// Only kAppended means a config was added. kList is a table that is not itself an entry, an empty
// one included, whose elements the caller has to parse. kNoEntry is a value that is neither string
// nor table, and kNoGamePort a name without a usable port.
enum ParseResult { kAppended = 0, kList = 1, kNoEntry = 2, kNoGamePort = 3 };

// Reads the entry on the stack top (a game port name, or {name, properties...}) into
// one config of `update`. The stack is left as it was.
ParseResult parseMappingProperties(lua_State* L, PortMappingUpdate& update) {
  const int entry = lua_gettop(L);
  std::string name;
  bool withProperties = false;
  // The strict type test keeps a number from serving as a port name, although stringArg would
  // convert it.
  if (lua_type(L, entry) == LUA_TSTRING) {
    name = stringArg(L, entry);
  } else if (lua_istable(L, entry)) {
    lua_geti(L, entry, 1);
    const bool firstIsName = lua_type(L, -1) == LUA_TSTRING;
    if (firstIsName) name = stringArg(L, -1);
    lua_pop(L, 1);
    if (!firstIsName) return kList;
    // A second element makes the table a list even when the first is a string: {"a", "b"} is two
    // bare names, while {"a", scale = 2} is one entry with a property.
    lua_geti(L, entry, 2);
    const bool second = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (second) return kList;
    withProperties = true;
  } else {
    return kNoEntry;
  }

  // Each string key of the entry with its value on the stack top.
  auto eachProperty = [&](auto&& read) {
    if (!withProperties) return;
    lua_pushnil(L);
    while (lua_next(L, entry) != 0) {
      // The key's type is tested before lua_tostring, which would turn a number key into a string
      // in place and confuse lua_next. The test also skips the name at index 1.
      if (lua_type(L, -2) == LUA_TSTRING) read(std::string(lua_tostring(L, -2)), lua_gettop(L));
      lua_pop(L, 1);
    }
  };

  auto button = buttonPorts.find(name);
  // Buttons are tried before axes, and a port stored as -1 counts as not found.
  if (button != buttonPorts.end() && button->second != -1) {
    ButtonMappingConfig config;
    config.gamePort = button->second;
    eachProperty([&](const std::string& key, int value) {
      // The value wraps to 8 bits, so 300 becomes 44 and 256 becomes 0. Unknown keys are ignored,
      // but a known key with an unusable number is read as 0 and does not keep its default.
      if (key == "repeatFrame") config.repeatFrame = wrappedArg<uint8_t>(L, value);
      else if (key == "cutoff") config.cutoff = numberArg(L, value);
      else if (key == "isInverted") config.isInverted = lua_toboolean(L, value);
      else if (key == "isToggle") config.isToggle = lua_toboolean(L, value);
      else if (key == "canConcede") config.canConcede = lua_toboolean(L, value);
    });
    update.buttons.push_back(config);
    return kAppended;
  }
  auto axis = axisPorts.find(name);
  if (axis != axisPorts.end() && axis->second != -1) {
    AxisMappingConfig config;
    config.gamePort = axis->second;
    eachProperty([&](const std::string& key, int value) {
      if (key == "repeatFrame") config.repeatFrame = wrappedArg<uint8_t>(L, value);
      else if (key == "isRelative") config.isRelative = lua_toboolean(L, value);
      else if (key == "origin") config.origin = numberArg(L, value);
      else if (key == "deadzone") config.deadzone = numberArg(L, value);
      else if (key == "scale") config.scale = numberArg(L, value);
      else if (key == "canConcede") config.canConcede = lua_toboolean(L, value);
    });
    update.axes.push_back(config);
    return kAppended;
  }
  return kNoGamePort;
}

}  // namespace

int luaSetInputPorts(lua_State* L) {
  const std::vector<std::string> buttons = nameList(L, 1);
  const std::vector<std::string> axes = nameList(L, 2);
  // Read before the call, so that the warning depends on whether ports existed beforehand. A later
  // call that is refused stays silent.
  const bool first = !portsDefined;
  if (!defineInputPorts(buttons, axes) && first)
    logWarning("setInputPorts: a port name is given twice, so the game has no input ports");
  return 0;
}

// Builds a table keyed by source port name, in the shapes luaUpdateMapping accepts. An unknown
// source gives an empty table here, not an error.
int luaGetMapping(lua_State* L) {
  const InputSource* source = findInputSource(sourceArg(L, 1));
  const bool full = lua_toboolean(L, 2);
  lua_newtable(L);
  if (source == nullptr) return 1;
  for (const auto& [port, mappings] : source->portMappings) {
    const size_t count = mappings.buttonIds.size() + mappings.axisIds.size();
    if (count == 0) continue;
    const std::string key = portNameOf(*source, port);
    lua_pushlstring(L, key.data(), key.size());
    // A lone mapping is stored directly as the port's value. When everything is asked for it is
    // still wrapped in a list, so a caller then meets one shape only.
    if (count == 1 && !full) {
      if (!mappings.buttonIds.empty())
        pushButtonEntry(L, findOrCreateButtonMapping(mappings.buttonIds[0]), false);
      else
        pushAxisEntry(L, findOrCreateAxisMapping(mappings.axisIds[0]), false);
    } else {
      // Buttons come first and axes continue the same numbering: two buttons and one axis fill
      // indices 1 to 3.
      lua_createtable(L, static_cast<int>(count), 0);
      lua_Integer i = 1;
      for (uint32_t id : mappings.buttonIds) {
        pushButtonEntry(L, findOrCreateButtonMapping(id), full);
        lua_rawseti(L, -2, i++);
      }
      for (uint32_t id : mappings.axisIds) {
        pushAxisEntry(L, findOrCreateAxisMapping(id), full);
        lua_rawseti(L, -2, i++);
      }
    }
    lua_rawset(L, -3);
  }
  return 1;
}

// Goes through every source port's mappings and builds a table from source id to the list of its
// port names that drive the given game port. An unknown name gives an empty table.
int luaGetReverseMapping(lua_State* L) {
  const FoundPort port = findPort(stringArg(L, 1));
  lua_newtable(L);
  if (!port.exists) return 1;
  for (const auto& [id, source] : inputSources) {
    lua_Integer count = 0;
    for (const auto& [sourcePort, mappings] : source->portMappings) {
      bool maps = false;
      if (port.isButton) {
        for (uint32_t mapping : mappings.buttonIds) maps = maps || findOrCreateButtonMapping(mapping).gamePort == port.index;
      } else {
        for (uint32_t mapping : mappings.axisIds) maps = maps || findOrCreateAxisMapping(mapping).gamePort == port.index;
      }
      // A source port is listed once, however many of its mappings lead to the game port.
      if (!maps) continue;
      // The key and its list are pushed only at the first match, so a source without one leaves
      // nothing on the stack. The float id becomes an integer key when Lua stores it.
      if (count == 0) {
        lua_pushnumber(L, id);
        lua_newtable(L);
      }
      const std::string name = portNameOf(*source, sourcePort);
      lua_pushlstring(L, name.data(), name.size());
      lua_rawseti(L, -2, ++count);
    }
    // Id and list are still on the stack exactly when something matched; lua_rawset pops both.
    if (count > 0) lua_rawset(L, -3);
  }
  return 1;
}

// Only queues the change: mappings stay as they are until applyMappingUpdates runs, so
// luaGetMapping called right afterwards still shows the old ones. A second argument that is not a
// table returns before the source is checked.
int luaUpdateMapping(lua_State* L) {
  if (!lua_istable(L, 2)) return 0;
  const uint32_t id = sourceArg(L, 1);
  const InputSource* source = findInputSource(id);
  if (source == nullptr || source->kind == INPUT_NO_SOURCE) raiseScriptError(L, "invalid input source");
  // Drops extra arguments, so the walk starts with the table on top.
  lua_settop(L, 2);
  std::vector<PortMappingUpdate> updates;
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    // stringArg converts a copy of the key, so a number key does not upset lua_next.
    auto port = source->portIndexByName.find(stringArg(L, -2));
    // Keys that name no port of this source are skipped, and ports the table does not mention keep
    // their mappings.
    if (port != source->portIndexByName.end()) {
      PortMappingUpdate update;
      update.sourcePort = port->second;
      if (parseMappingProperties(L, update) == kList) {
        const int list = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, list) != 0) {
          // The result is ignored: bad elements are skipped, and a list inside the list adds
          // nothing.
          parseMappingProperties(L, update);
          lua_pop(L, 1);
        }
      }
      // Queued even when no config was parsed. Applying it removes each mapping the update does
      // not name again, so false, an empty table or an unknown game port name clears the source
      // port.
      updates.push_back(std::move(update));
    }
    lua_pop(L, 1);
  }
  queueMappingUpdate(static_cast<int32_t>(id), updates);
  return 0;
}

}  // namespace qv::lua_input
