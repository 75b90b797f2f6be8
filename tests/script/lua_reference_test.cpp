// The Lua reference in docs/lua/ against the API the engine registers: every global,
// every class property and method, and nothing the engine lacks.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/startup_worker.h"
#include "script/lua_state.h"
#include "support/engine_run.h"
#include "support/lua_api_listing.h"

namespace {

// A documented name is the first cell of a table row, in backticks: `name` for a
// global, `Class.name` for a property, `Class:name` for a method. A property row says
// "read-only" exactly when scripts cannot set the property.
struct Reference {
  std::map<std::string, std::string> rows;  // documented name -> "page: row"
};

Reference readReference() {
  Reference reference;
  const std::regex firstCell(R"(^\|\s*`([^`]+)`\s*\|)");
  for (const auto& entry : std::filesystem::directory_iterator(qvtest::sourceRoot() / "docs" / "lua")) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream page(entry.path());
    std::string line;
    while (std::getline(page, line)) {
      std::smatch match;
      if (std::regex_search(line, match, firstCell))
        reference.rows.emplace(match[1].str(), entry.path().filename().string() + ": " + line);
    }
  }
  return reference;
}

// The engine's names in the reference's notation, each with "read-only" for properties
// that have a getter and no setter.
std::map<std::string, std::string> engineNames() {
  std::map<std::string, std::string> names;
  lua_State* L = qv::createLuaState();
  EXPECT_NE(L, nullptr);
  if (L == nullptr) return names;
  qv::registerLuaApi(L);
  const qvtest::LuaApi api = qvtest::listLuaApi(L);
  qv::closeLuaState();

  for (const std::set<std::string>* globals : {&api.functions, &api.constants})
    for (const std::string& name : *globals) names.emplace(name, "");
  for (const auto& [className, members] : api.classes) {
    for (const std::string& name : members.getters)
      names.emplace(className + "." + name, members.setters.contains(name) ? "" : "read-only");
    for (const std::string& name : members.setters)
      if (!members.getters.contains(name)) names.emplace(className + "." + name, "");
    for (const std::string& name : members.methods) names.emplace(className + ":" + name, "");
  }
  return names;
}

TEST(LuaReference, DocumentsEveryGlobalClassMemberAndConstantTheEngineRegisters) {
  const std::map<std::string, std::string> engine = engineNames();
  const Reference reference = readReference();
  ASSERT_GT(engine.size(), 100u);  // the whole API was registered

  std::string undocumented, unknown, readOnly;
  for (const auto& [name, kind] : engine) {
    auto row = reference.rows.find(name);
    if (row == reference.rows.end()) {
      undocumented += "  " + name + (kind.empty() ? "" : " (" + kind + ")") + "\n";
      continue;
    }
    const bool property = name.find('.') != std::string::npos;
    const bool saysReadOnly = row->second.find("read-only") != std::string::npos;
    if (property && saysReadOnly != (kind == "read-only"))
      readOnly += "  " + name + (kind.empty() ? " can be set" : " is read-only") + "\n";
  }
  for (const auto& [name, row] : reference.rows)
    if (!engine.contains(name)) unknown += "  " + row + "\n";

  EXPECT_EQ(undocumented, "") << "registered by the engine, missing from docs/lua/:\n" << undocumented;
  EXPECT_EQ(unknown, "") << "documented in docs/lua/, the engine has no such name:\n" << unknown;
  EXPECT_EQ(readOnly, "") << "documented with the wrong access:\n" << readOnly;
}

}  // namespace
