// The Lua reference in docs/lua/ against the API the engine registers: every global,
// every class property and method, and nothing the engine lacks; and every function and
// method row called in a packed game as its cells read.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/startup_worker.h"
#include "script/lua_state.h"
#include "support/engine_run.h"
#include "support/lua_api_listing.h"
#include "support/packed_game.h"

namespace {

// A documented name is the first cell of a table row, in backticks: `name` for a
// global, `Class.name` for a property, `Class:name` for a method. A property row says
// "read-only" exactly when scripts cannot set the property.
struct Reference {
  // Sorted by name. The first row read for a name is kept, since emplace ignores a later
  // duplicate.
  std::map<std::string, std::string> rows;  // documented name -> "page: row"
};

// Scans the pages line by line without regard to the table a line belongs to, so a backticked
// first cell counts wherever it stands. readRows below is stricter and goes by each table's
// header.
Reference readReference() {
  Reference reference;
  // Header and separator lines have no backtick in their first cell, so they do not match.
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
  // ASSERT needs a void function, so a null state is reported here and left by the early return;
  // the empty map then fails the caller's size check.
  EXPECT_NE(L, nullptr);
  if (L == nullptr) return names;
  qv::registerLuaApi(L);
  // The listing has to be taken while the state is open; the names below are built from it after
  // the state is closed.
  const qvtest::LuaApi api = qvtest::listLuaApi(L);
  qv::closeLuaState();

  for (const std::set<std::string>* globals : {&api.functions, &api.constants})
    for (const std::string& name : *globals) names.emplace(name, "");
  for (const auto& [className, members] : api.classes) {
    // A property with both a getter and a setter is entered here, with an empty kind; the setters'
    // loop adds just those without a getter.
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

  // Mismatches are gathered as text and checked at the end, so one run lists them all.
  std::string undocumented, unknown, readOnly;
  for (const auto& [name, kind] : engine) {
    auto row = reference.rows.find(name);
    if (row == reference.rows.end()) {
      undocumented += "  " + name + (kind.empty() ? "" : " (" + kind + ")") + "\n";
      continue;
    }
    // A dot marks a property. For names without one, the words "read-only" in a row are not
    // checked.
    const bool property = name.find('.') != std::string::npos;
    // The whole row is searched, so the words count in whichever cell they stand.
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


// A game with one resource of every kind a row takes a handle of, a save schema and the
// rows' script as its start script.
qvtest::EngineRun referenceGameRun(const qvtest::TempFolder& folder, const std::string& script) {
  // The image, map and sound bytes are read from the demo game, so the test depends on those files
  // staying in place.
  const std::filesystem::path demo = qvtest::sourceRoot() / "games" / "demo";
  qvtest::PackedGame game;
  game.codename = "Rows";
  game.scripts = {{"main", script}};
  game.languages = R"(["Base"])";
  game.schemas = R"([{"name": "Save", "versions": [{"name": "v1", "fields": [{"name": "best", "type": "i32", "default": 1}]}]}])";
  game.sources = {
      {"gem.png", qvtest::readFile(demo / "images" / "gem.png")},
      {"ground.tmj", qvtest::readFile(demo / "maps" / "ground.tmj")},
      {"tiles.png", qvtest::readFile(demo / "maps" / "tiles.png")},
      {"blip.opus", qvtest::readFile(demo / "sounds" / "blip.opus")},
      {"intro.lore", "label start\nspeaker Hero\nsay Hello\nstop\n"},
  };
  // Each source is an entry of the list above, except the font's, which is an absolute path on the
  // host. The resource names must match the "--uses" lines that the function row test writes at
  // the head of its script.
  game.otherKinds =
      R"("Image": {"resources": [{"name": "gem.png", "source": "gem.png"}, {"name": "tiles.png", "source": "tiles.png"}]},
      "Font": {"resources": [{"name": "Sans", "source": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}]},
      "Audio": {"resources": [{"name": "blip", "source": "blip.opus"}]},
      "Map": {"resources": [{"name": "ground", "source": "ground.tmj"}]},
      "Lore": {"resources": [{"name": "intro", "source": "intro.lore"}]})";
  return qvtest::packedGameRun(folder, game);
}

// One documented argument or result: "name: kind (note)"; a result may be a bare kind.
struct RowItem {
  // The name stays empty for a result given as a bare kind.
  std::string name, kind;
  // optional comes from a note that starts with that word, vararg from a name that ends in three
  // dots.
  bool optional = false, vararg = false;
};

// A function row's argument and result lists, or a method row's call.
struct FunctionRow {
  std::string page, name;
  std::vector<RowItem> arguments, results;
};
struct MethodRow {
  std::string page, name, calls;
  bool rest = false;               // the call passes "..." after self
  std::vector<std::string> names;  // or these argument names
};

// Splits at `separator` where no bracket is open.
std::vector<std::string> splitOutside(const std::string& text, char separator) {
  // The three sorts of bracket share one depth count, so "a: {x, y}, b: number" splits at a comma
  // into two parts, not three. The separator itself is dropped.
  std::vector<std::string> parts;
  std::string part;
  int depth = 0;
  for (char c : text) {
    if (c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') --depth;
    if (c == separator && depth == 0) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part is added even when empty, so there is at least one element and readItems may
  // take the first without a check.
  parts.push_back(part);
  return parts;
}

// Strips spaces only; a tab stays. Past the npos check the text has a non-space character, so the
// second search finds one too.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads a cell's list ("none" or "nothing" for an empty one) up to its first semicolon;
// an item it cannot read is reported in `errors`.
std::vector<RowItem> readItems(const std::string& cell, bool namesRequired, const std::string& where,
                               std::string& errors) {
  std::vector<RowItem> items;
  const std::string list = trimmed(splitOutside(cell, ';')[0]);
  // A prefix test, so a note may follow the word. An empty cell is not the same as "none": it
  // yields one empty item, which is reported in errors.
  if (list.starts_with("none") || list.starts_with("nothing")) return items;
  for (std::string text : splitOutside(list, ',')) {
    text = trimmed(text);
    RowItem item;
    const size_t colon = text.find(": ");
    // The colon must come before any bracket to end a name. In "box: {x: number}" it is at 3 and
    // the brace at 5, so the name is box; in "{x: number}" the brace comes first, so the text is a
    // bare kind.
    if (colon != std::string::npos && text.find_first_of("({") > colon) {
      item.name = text.substr(0, colon);
      text = text.substr(colon + 2);
    } else if (namesRequired) {
      errors += "  " + where + ": \"" + text + "\" is not name: kind\n";
      continue;
    }
    if (item.name.ends_with("...")) item.vararg = true;
    // The kind ends at a note in parentheses outside its braces.
    int depth = 0;
    size_t note = std::string::npos;
    for (size_t i = 0; i < text.size() && note == std::string::npos; ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}') --depth;
      if (text[i] == '(' && depth == 0) note = i;
    }
    item.kind = trimmed(text.substr(0, note));
    // In "number (optional, 0)" the parenthesis is at index 7, so the kind is "number" and the
    // eight characters from index 8 spell optional.
    if (note != std::string::npos) item.optional = text.compare(note + 1, 8, "optional") == 0;
    if (item.kind.empty()) errors += "  " + where + ": \"" + text + "\" names no kind\n";
    items.push_back(item);
  }
  return items;
}

struct Rows {
  std::vector<FunctionRow> functions;
  std::vector<MethodRow> methods;
  std::string errors;  // cells that do not read
};

// The first line of a block of lines that start with a bar is its header, which decides whether
// the rows are parsed as functions, as methods or passed over. A row with a backticked name that
// does not fit its table's pattern goes into errors instead of being dropped, so it fails the
// test.
Rows readRows() {
  Rows rows;
  const std::regex functionRow(R"(^\| `([A-Za-z0-9_]+)` \| (.*) \| (.*) \| .* \|$)");
  // The third group takes what follows self, such as ", x, y", or nothing for a call with self
  // alone.
  const std::regex methodRow(R"(^\| `([A-Za-z0-9_]+:[A-Za-z0-9_]+)` \| ([A-Za-z0-9_]+)\(self(.*)\) \|$)");
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(qvtest::sourceRoot() / "docs" / "lua"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of rows and errors the same on each
  // run.
  std::sort(pages.begin(), pages.end());
  for (const auto& path : pages) {
    std::ifstream page(path);
    const std::string file = path.filename().string();
    std::string line, table;
    while (std::getline(page, line)) {
      if (!line.starts_with("|")) {
        table.clear();
        continue;
      }
      if (table.empty()) {
        table = line;
        continue;
      }
      std::smatch match;
      if (table.starts_with("| name | arguments |")) {
        // Passes over the dashed line under the header, along with any row whose first cell has no
        // backtick.
        if (!line.starts_with("| `")) continue;
        if (!std::regex_match(line, match, functionRow)) {
          rows.errors += "  " + file + ": " + line + "\n";
          continue;
        }
        FunctionRow row{file, match[1].str(), {}, {}};
        const std::string where = file + ": " + row.name;
        row.arguments = readItems(match[2].str(), true, where, rows.errors);
        row.results = readItems(match[3].str(), false, where, rows.errors);
        rows.functions.push_back(row);
      } else if (table.starts_with("| method | calls |")) {
        if (!line.starts_with("| `")) continue;
        if (!std::regex_match(line, match, methodRow)) {
          rows.errors += "  " + file + ": " + line + " (not fn(self, ...))\n";
          continue;
        }
        MethodRow row{file, match[1].str(), match[2].str(), false, {}};
        // For ", x, y" the split gives an empty part, then x and y; the empty one comes from the
        // comma after self and is skipped.
        for (const std::string& name : splitOutside(match[3].str(), ',')) {
          if (trimmed(name).empty()) continue;
          if (trimmed(name) == "...") row.rest = true;
          else row.names.push_back(trimmed(name));
        }
        rows.methods.push_back(row);
      }
    }
  }
  return rows;
}

// Line breaks need no escape here, because the texts passed in come from single lines read by
// getline.
std::string luaString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Writes a Lua table constructor; Lua accepts the comma after the last item.
std::string luaItems(const std::vector<RowItem>& items) {
  std::string list = "{";
  for (const RowItem& item : items)
    list += "{name = " + luaString(item.name) + ", kind = " + luaString(item.kind) +
            ", optional = " + (item.optional ? "true" : "false") + ", vararg = " + (item.vararg ? "true" : "false") + "},";
  return list + "}";
}

TEST(LuaReference, EveryFunctionRowTakesTheArgumentsAndGivesTheResultsItNames) {
  const Rows rows = readRows();
  EXPECT_EQ(rows.errors, "") << "rows that do not read as name: kind lists:\n" << rows.errors;
  ASSERT_GT(rows.functions.size(), 100u);

  std::string script =
      "--uses Audio blip\n--uses Image gem.png\n--uses Font Sans\n--uses Map ground\n--uses Lore intro\n"
      "--uses Script main\n--uses Material *ClearTexture2D\nROWS = {\n";
  for (const FunctionRow& row : rows.functions)
    script += "{page = " + luaString(row.page) + ", name = " + luaString(row.name) + ", args = " +
              luaItems(row.arguments) + ", results = " + luaItems(row.results) + "},\n";
  script += "}\nMETHODS = {\n";
  for (const MethodRow& row : rows.methods) {
    // The row pattern guarantees one colon, so "A:b" gives class A and method b with no check for
    // npos.
    const size_t colon = row.name.find(':');
    script += "{name = " + luaString(row.name) + ", class = " + luaString(row.name.substr(0, colon)) +
              ", method = " + luaString(row.name.substr(colon + 1)) + ", calls = " + luaString(row.calls);
    // Leaving names out makes the field nil in Lua, which tells a call that passes "..." from one
    // with an empty list, where self is the sole argument.
    if (!row.rest) {
      script += ", names = {";
      for (const std::string& name : row.names) script += luaString(name) + ",";
      script += "}";
    }
    script += "},\n";
  }
  // The appended code shares a chunk with the two tables and has to run after they are set.
  script += "}\n" + qvtest::readFile(qvtest::sourceRoot() / "tests" / "script" / "lua_reference_rows.lua");

  qvtest::TempFolder folder;
  qvtest::EngineRun run = referenceGameRun(folder, script);
  const qvtest::EngineResult result = qvtest::runEngine(run);
  // Without the closing mark the script may have stopped part way, and an absence of failure lines
  // would prove nothing.
  ASSERT_TRUE(result.contains("ROWS DONE")) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;

  std::string failures;
  size_t called = 0;
  for (const std::string& line : result.lines) {
    // 9 and 12 are the lengths of the two prefixes, trailing space included.
    if (line.starts_with("ROW FAIL ")) failures += "  " + line.substr(9) + "\n";
    if (line.starts_with("ROWS CALLED ")) called = std::stoul(line.substr(12));
  }
  EXPECT_EQ(failures, "") << "rows the engine does not answer as written:\n" << failures;
  // Catches rows passed over without a failure line; called stays 0 when no count is printed.
  EXPECT_EQ(called, rows.functions.size() + rows.methods.size()) << "every row is called";
}

}  // namespace
