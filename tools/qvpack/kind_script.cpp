// The Script kind: a .lua source becomes one Script resource file, the resources it uses
// (its dependency lists, one per kind) and then its chunk, stored as text.
//
// An entry of kinds.Script.resources:
//   {"name": "enemy", "source": "scripts/enemy.lua",
//    "dependencies": {"Image": ["enemy.png"], "Audio": ["hit.opus"]}}
// The source's header, the comment lines before its first line of code, may list more:
//   --uses Image enemy.png
//   --uses Script bullet
// (a kind, one space, then the resource name to the end of the line). A source that
// does not compile is refused with the line and Lua's message.

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <lua.hpp>

#include "io/stream.h"
#include "kind_fields.h"
#include "kinds.h"
#include "pack_error.h"
#include "resources/archive_format.h"
#include "resources/resource_registry.h"
#include "resources/script_file.h"

namespace qvpack {
namespace {

constexpr std::string_view usesMarker = "--uses ";

int kindIndex(std::string_view kind) {
  for (size_t i = 0; i < qv::scriptDependencyKinds.size(); ++i)
    if (qv::scriptDependencyKinds[i] == kind) return int(i);
  return -1;
}

std::string kindList() {
  std::string list;
  for (std::string_view kind : qv::scriptDependencyKinds) {
    if (!list.empty()) list += ", ";
    list += kind;
  }
  return list;
}

class ScriptPacker {
 public:
  explicit ScriptPacker(const KindInput& input) : input_(input) {}

  // `field` names the place in messages; the name is proved to exist once the game is
  // packed, under `checkedField` and `how`.
  void add(std::string_view kind, const std::string& name, const std::string& field, const std::string& checkedField,
           const std::string& how) {
    int index = kindIndex(kind);
    if (index < 0) fail(field, "unknown kind '" + std::string(kind) + "' (" + kindList() + ")");
    if (name.empty()) fail(field, "an empty resource name");
    if (name.find('\0') != std::string::npos) fail(field, "contains a zero byte");
    if (!seen_[index].insert(name).second) return;  // listed twice: one link
    if (lists_[index].size() == qv::maxScriptDependenciesPerKind)
      fail(field, "more than " + std::to_string(qv::maxScriptDependenciesPerKind) + " " + std::string(kind) +
                      " dependencies");
    lists_[index].push_back(name);
    if (input_.context) input_.context->namedResources.push_back({std::string(kind), name, checkedField, how});
  }

  void readDescribed(const Json::Value& dependencies) {
    const std::string path = input_.field + ".dependencies";
    if (dependencies.isNull()) return;
    if (!dependencies.isObject()) fail(path, "expected an object of kind -> list of names");
    for (const std::string& kind : dependencies.getMemberNames()) {
      const Json::Value& names = dependencies[kind];
      const std::string at = path + "." + kind;
      if (!names.isArray()) fail(at, "expected a list of names");
      for (Json::ArrayIndex i = 0; i < names.size(); ++i) {
        const std::string item = at + "[" + std::to_string(i) + "]";
        if (!names[i].isString()) fail(item, "expected a string");
        add(kind, names[i].asString(), item, item, kind + " '" + names[i].asString() + "'");
      }
    }
  }

  // The comment lines before the first line of code.
  void readHeader(const std::string& source, const std::string& sourceName) {
    std::istringstream lines(source);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      std::string_view text = std::string_view(line).substr(start);
      if (!text.starts_with("--") || text.starts_with("--[[")) break;
      if (!text.starts_with(usesMarker)) continue;
      std::string_view rest = text.substr(usesMarker.size());
      size_t space = rest.find(' ');
      const std::string where = sourceName + " line " + std::to_string(number);
      if (space == std::string_view::npos) refuse(input_.descriptionFile, where, "expected '--uses KIND NAME'");
      std::string name(rest.substr(space + 1));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      add(rest.substr(0, space), name, where, input_.field + ".source: " + where, "--uses " + std::string(rest.substr(0, space)) + " " + name);
    }
  }

  const qv::ScriptDependencies& lists() const { return lists_; }

 private:
  [[noreturn]] void fail(const std::string& field, const std::string& message) const {
    refuse(input_.descriptionFile, field, message);
  }

  const KindInput& input_;
  qv::ScriptDependencies lists_;
  std::array<std::set<std::string>, qv::scriptDependencyKinds.size()> seen_;
};

// The engine compiles a script as text under the chunk name "[<name>]" and fails it with
// a warning the game shows nothing of; here it is refused with the line Lua names, and a
// precompiled chunk, which the engine refuses, is refused here too.
void refuseWhatDoesNotCompile(const KindInput& input, const std::string& name, const std::string& sourceName,
                              const std::string& source) {
  // Lua does not verify a precompiled chunk, so the engine runs source only.
  if (!source.empty() && source[0] == LUA_SIGNATURE[0])
    refuse(input.descriptionFile, input.field + ".source",
           sourceName + " is precompiled Lua: the engine runs Lua source only (pack the .lua file)");
  Json::Value settings;
  const std::string chunkName = "=[" + qv::splitResourceName(name, settings) + "]";
  lua_State* L = luaL_newstate();
  if (L == nullptr) refuse(input.descriptionFile, input.field, "Lua does not start");
  std::string message;
  if (luaL_loadbufferx(L, source.data(), source.size(), chunkName.c_str(), "t") != LUA_OK)
    message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "does not compile";
  lua_close(L);
  if (message.empty()) return;
  // Lua's message is "<chunk>:<line>: <reason>".
  std::string where = input.field + ".source: " + sourceName;
  for (size_t colon = message.find(':'); colon != std::string::npos; colon = message.find(':', colon + 1)) {
    const size_t digits = message.find_first_not_of("0123456789", colon + 1);
    if (digits != std::string::npos && digits > colon + 1 && message[digits] == ':') {
      where += " line " + message.substr(colon + 1, digits - colon - 1);
      break;
    }
  }
  refuse(input.descriptionFile, where, "Lua: " + message);
}

}  // namespace

void packScript(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source", "dependencies"});
  const std::string name = requiredText(input, "name");
  const std::string sourceName = requiredText(input, "source");
  const std::string source = readSourceFile(input, input.field + ".source", sourceName);

  refuseWhatDoesNotCompile(input, name, sourceName, source);

  ScriptPacker packer(input);
  packer.readDescribed(input.entry["dependencies"]);
  packer.readHeader(source, sourceName);

  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream bytes(writer);
  if (!qv::writeScriptFile(bytes, packer.lists(), source))
    refuse(input.descriptionFile, input.field + ".source", sourceName + " is too large for a Script file");
  const std::string keyString = std::string(qv::scriptKeyPrefix) + kindKeyInput(input.kindFolder, name);
  out.push_back(PackedFile{fileKeyOf(keyString), writer->text(), sourceName});
}

}  // namespace qvpack
