/*
 * Turns a game folder's game.json into a GameDescription, refusing the first field that is wrong.
 * The text is parsed strictly, then read field by field through a Reader, which carries the file
 * name and is given each value's path for its messages. Unknown names are refused at each object
 * before its values are read. Schemas have their own nested readers, while the entries of a kind's
 * resources are passed on unread for gameCommand to check.
 */
#include "game_description.h"

#include <fstream>
#include <set>
#include <sstream>

#include "pack_error.h"
#include "resources/game_setup.h"

namespace qvpack {
namespace {
namespace fs = std::filesystem;

// Reads one JSON value's fields, each by its path, so every refusal names the field.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  // Callers rely on this not returning: they go on to convert the value right after a check, with
  // no else branch.
  [[noreturn]] void fail(const std::string& field, const std::string& message) const { refuse(file_, field, message); }

  // Called before an object's members are looked up, since it also refuses values that are not
  // objects. An empty path means the top level, where a member's path is its bare name.
  void onlyFields(const Json::Value& object, const std::string& path, const std::set<std::string>& allowed) const {
    if (!object.isObject()) fail(path.empty() ? "(top level)" : path, "expected an object");
    for (const std::string& name : object.getMemberNames())
      if (!allowed.count(name)) fail(join(path, name), "unknown field");
  }

  // An absent member reads as null, so a missing field and an explicit null are treated alike.
  // With `required` false, null gives an empty string, but a value of another type is still
  // refused. An empty string passes; callers that cannot take one check for it themselves.
  std::string text(const Json::Value& value, const std::string& path, bool required = true) const {
    if (value.isNull() && !required) return {};
    if (!value.isString()) fail(path, value.isNull() ? "missing (expected a string)" : "expected a string");
    std::string result = value.asString();
    // JSON can carry a zero byte as an escape, and std::string keeps it, so it has to be looked
    // for.
    if (result.find('\0') != std::string::npos) fail(path, "contains a zero byte");
    return result;
  }

  // Missing or null counts as false, so flags are optional everywhere.
  bool flag(const Json::Value& value, const std::string& path) const {
    if (value.isNull()) return false;
    if (!value.isBool()) fail(path, "expected true or false");
    return value.asBool();
  }

  int64_t integer(const Json::Value& value, const std::string& path, int64_t low, int64_t high) const {
    // A number written as 3.0 is accepted as 3, while 2.5 is refused. Values beyond 64 signed bits
    // also fail here, as "expected an integer", before the range is looked at.
    if (!value.isInt64() || (value.isDouble() && value.asDouble() != double(value.asInt64())))
      fail(path, "expected an integer");
    int64_t number = value.asInt64();
    if (number < low || number > high)
      fail(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return number;
  }

  const Json::Value& array(const Json::Value& value, const std::string& path, bool required = true) const {
    // Static because the function returns a reference: a local empty list would be gone when the
    // caller used it. In the other case the reference points into the parsed document, which must
    // outlive its use.
    static const Json::Value empty(Json::arrayValue);
    if (value.isNull() && !required) return empty;
    if (!value.isArray()) fail(path, value.isNull() ? "missing (expected a list)" : "expected a list");
    return value;
  }

  // Paths are built up from these two: index("schemas", 0) gives "schemas[0]", and joining "name"
  // to it gives "schemas[0].name".
  static std::string join(const std::string& path, const std::string& name) { return path.empty() ? name : path + "." + name; }
  static std::string index(const std::string& path, Json::ArrayIndex i) { return path + "[" + std::to_string(i) + "]"; }

 private:
  std::string file_;
};

// A list field ignores `value` and keeps the default that DataField starts with.
template <class T>
void addField(std::vector<qv::DataField<T>>& list, const std::string& name, bool isList, T value) {
  qv::DataField<T> field;
  field.name = name;
  field.isList = isList;
  if (!isList) field.defaultValue = value;
  list.push_back(std::move(field));
}

// Files the field under its type, in a separate list for each. Order is therefore kept among
// fields of the same type, but not between types.
void readField(const Reader& r, const Json::Value& json, const std::string& path, qv::DataFieldSet& set) {
  r.onlyFields(json, path, {"name", "type", "list", "default"});
  std::string name = r.text(json["name"], path + ".name");
  std::string type = r.text(json["type"], path + ".type");
  bool isList = r.flag(json["list"], path + ".list");
  const Json::Value& value = json["default"];
  const std::string at = path + ".default";
  // Refused here once for the types below, so a default that reaches them belongs to a single
  // value. An explicit null counts as no default.
  if (isList && !value.isNull()) r.fail(at, "a list field has no default");
  bool given = !value.isNull();
  if (type == "bool") {
    addField(set.boolFields, name, isList, given ? r.flag(value, at) : false);
  } else if (type == "u8") {
    // The range is checked on the 64-bit value before the cast; a default of 256 is refused
    // instead of wrapping to 0. The other integer types work the same way with their own limits.
    addField(set.u8Fields, name, isList, uint8_t(given ? r.integer(value, at, 0, 255) : 0));
  } else if (type == "i16") {
    addField(set.i16Fields, name, isList, int16_t(given ? r.integer(value, at, INT16_MIN, INT16_MAX) : 0));
  } else if (type == "i32") {
    addField(set.i32Fields, name, isList, int32_t(given ? r.integer(value, at, INT32_MIN, INT32_MAX) : 0));
  } else if (type == "i64") {
    addField(set.i64Fields, name, isList, given ? r.integer(value, at, INT64_MIN, INT64_MAX) : int64_t(0));
  } else if (type == "f32" || type == "f64") {
    if (given && !value.isNumeric()) r.fail(at, "expected a number");
    double number = given ? value.asDouble() : 0.0;
    if (type == "f32") addField(set.f32Fields, name, isList, float(number));
    else addField(set.f64Fields, name, isList, number);
  } else if (type == "string") {
    addField(set.stringFields, name, isList, given ? r.text(value, at) : std::string());
  } else if (type == "table") {
    // "list": false and "default": null still pass, as they read the same as leaving the fields
    // out.
    if (given || isList) r.fail(path, "a table field has a name only");
    set.tableFields.push_back(qv::DataTableField{name});
  } else {
    r.fail(path + ".type", "unknown type '" + type + "' (bool, u8, i16, i32, i64, f32, f64, string, table)");
  }
}

// The limit applies to each type's list separately, not to the version's total number of fields.
void checkFieldCounts(const Reader& r, const qv::DataFieldSet& set, const std::string& path) {
  const size_t counts[] = {set.boolFields.size(), set.u8Fields.size(),  set.i16Fields.size(),
                           set.i32Fields.size(),  set.i64Fields.size(), set.f32Fields.size(),
                           set.f64Fields.size(),  set.stringFields.size(), set.tableFields.size()};
  for (size_t count : counts)
    if (count > qv::maxDataFieldCount)
      r.fail(path, "more than " + std::to_string(qv::maxDataFieldCount) + " fields of one type");
}

std::vector<qv::ListedSchema> readSchemas(const Reader& r, const Json::Value& json) {
  std::vector<qv::ListedSchema> schemas;
  const Json::Value& list = r.array(json, "schemas", false);
  if (list.size() > 65535) r.fail("schemas", "more than 65535 schemas");
  std::set<std::string> schemaNames;
  for (Json::ArrayIndex s = 0; s < list.size(); ++s) {
    const std::string path = Reader::index("schemas", s);
    r.onlyFields(list[s], path, {"name", "versions"});
    qv::ListedSchema schema;
    schema.name = r.text(list[s]["name"], path + ".name");
    // insert reports false when the name is already there, which is how a duplicate is found.
    if (!schemaNames.insert(schema.name).second) r.fail(path + ".name", "schema '" + schema.name + "' is listed twice");
    const Json::Value& versions = r.array(list[s]["versions"], path + ".versions");
    if (versions.empty()) r.fail(path + ".versions", "a schema needs at least one version");
    if (versions.size() > 65535) r.fail(path + ".versions", "more than 65535 versions");
    // Made anew for each schema, so two schemas may both have a version "v", but one schema may
    // not have it twice.
    std::set<std::string> versionNames;
    for (Json::ArrayIndex v = 0; v < versions.size(); ++v) {
      const std::string vpath = Reader::index(path + ".versions", v);
      r.onlyFields(versions[v], vpath, {"name", "fields"});
      std::string name = r.text(versions[v]["name"], vpath + ".name");
      if (!versionNames.insert(name).second) r.fail(vpath + ".name", "version '" + name + "' is listed twice");
      qv::DataFieldSet set;
      // The field list is optional: a version without one is stored with an empty set.
      const Json::Value& fields = r.array(versions[v]["fields"], vpath + ".fields", false);
      for (Json::ArrayIndex f = 0; f < fields.size(); ++f) readField(r, fields[f], Reader::index(vpath + ".fields", f), set);
      checkFieldCounts(r, set, vpath + ".fields");
      schema.versions.emplace_back(std::move(name), std::move(set));
    }
    schemas.push_back(std::move(schema));
  }
  return schemas;
}

// Writes two values, so `out` must point at room for both width and height.
void readSize(const Reader& r, const Json::Value& json, const char* field, int32_t* out) {
  const Json::Value& pair = r.array(json[field], field);
  if (pair.size() != 2) r.fail(field, "expected [width, height]");
  out[0] = int32_t(r.integer(pair[0], std::string(field) + "[0]", INT32_MIN, INT32_MAX));
  out[1] = int32_t(r.integer(pair[1], std::string(field) + "[1]", INT32_MIN, INT32_MAX));
}

}  // namespace

// Fields are read in a fixed order and the first refusal ends the run, so a description with
// several mistakes reports one at a time.
GameDescription readGameDescription(const fs::path& gameDir) {
  GameDescription game;
  game.sourceFolder = gameDir;
  game.file = (gameDir / "game.json").string();
  const Reader r(game.file);

  std::ifstream file(game.file, std::ios::binary);
  if (!file) refuse(game.file, "", "cannot be read");
  Json::CharReaderBuilder builder;
  // Comments in the file are still accepted; their text is just not kept.
  builder["collectComments"] = false;
  // Without this, text after the closing brace would be ignored.
  builder["failIfExtra"] = true;
  // Without this, the later of two equal keys would silently replace the earlier one.
  builder["rejectDupKeys"] = true;
  Json::Value json;
  std::string errors;
  if (!Json::parseFromStream(builder, file, &json, &errors)) refuse(game.file, "", "not valid JSON: " + errors);

  r.onlyFields(json, "", {"folder", "archives", "title", "author", "year", "version", "gameSize", "windowSize",
                          "minSize", "maxSize", "lockGameSize", "resizable", "startScript", "schemas", "kinds",
                          "languages"});
  game.gameFolder = r.text(json["folder"], "folder");
  const Json::Value& archives = r.array(json["archives"], "archives", false);
  for (Json::ArrayIndex i = 0; i < archives.size(); ++i) {
    std::string name = r.text(archives[i], Reader::index("archives", i));
    // gameCommand appends the name to the output folder, so separators, "." and ".." are refused
    // to keep the archive directly inside it.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
      r.fail(Reader::index("archives", i), "expected a plain file name");
    game.archives.push_back(name);
  }
  // Guarantees at least one archive: gameCommand takes the first as the default for resources and
  // as the place for the setup.
  if (game.archives.empty()) game.archives.push_back("arch.qva");
  game.title = r.text(json["title"], "title");
  game.author = r.text(json["author"], "author");
  game.year = r.text(json["year"], "year");
  game.version = r.text(json["version"], "version");
  // The four sizes share one array as width and height pairs: gameSize at 0 and 1, windowSize at 2
  // and 3, minSize at 4 and 5, maxSize at 6 and 7.
  readSize(r, json, "gameSize", &game.sizes[0]);
  readSize(r, json, "windowSize", &game.sizes[2]);
  readSize(r, json, "minSize", &game.sizes[4]);
  readSize(r, json, "maxSize", &game.sizes[6]);
  game.lockGameSize = r.flag(json["lockGameSize"], "lockGameSize");
  game.resizable = r.flag(json["resizable"], "resizable");
  game.startScript = r.text(json["startScript"], "startScript");
  game.schemas = readSchemas(r, json["schemas"]);

  const Json::Value& kinds = json["kinds"];
  if (!kinds.isNull()) {
    std::set<std::string> known(qv::setupKindOrder.begin(), qv::setupKindOrder.end());
    r.onlyFields(kinds, "kinds", known);
  }
  // game.kinds runs parallel to setupKindOrder, and gameCommand uses the same index for both.
  // Kinds are stored in that order, whatever their order in the file.
  for (size_t k = 0; k < qv::setupKindOrder.size(); ++k) {
    const std::string kindName(qv::setupKindOrder[k]);
    const Json::Value& kind = kinds.isNull() ? Json::Value::nullSingleton() : kinds[kindName];
    // A kind that is not described keeps its empty folder, names and resources.
    if (kind.isNull()) continue;
    const std::string path = "kinds." + kindName;
    r.onlyFields(kind, path, {"folder", "names", "resources"});
    KindDescription& out = game.kinds[k];
    out.folder = r.text(kind["folder"], path + ".folder", false);
    // gameCommand adds the slash itself, so "img/" would become "img//" in the text the files are
    // keyed under.
    if (!out.folder.empty() && (out.folder.back() == '/' || out.folder.back() == '\\'))
      r.fail(path + ".folder", "give the folder without a trailing slash");
    const Json::Value& names = kind["names"];
    if (!names.isNull()) {
      if (!names.isObject()) r.fail(path + ".names", "expected an object of short name -> resource name");
      // gameCommand checks this limit again, because packers can add short names of their own
      // later.
      if (names.size() > size_t(qv::maxSetupNamesPerKind))
        r.fail(path + ".names", "more than " + std::to_string(qv::maxSetupNamesPerKind) + " names");
      for (const std::string& shortName : names.getMemberNames())
        out.names[shortName] = r.text(names[shortName], path + ".names." + shortName);
    }
    // Only checked to be a list; gameCommand checks the entries when it packs them.
    out.resources = r.array(kind["resources"], path + ".resources", false);
  }

  const Json::Value& languages = r.array(json["languages"], "languages", false);
  if (languages.size() > 255) r.fail("languages", "more than 255 languages");
  // The order of the file is kept in the list.
  for (Json::ArrayIndex i = 0; i < languages.size(); ++i)
    game.languages.push_back(r.text(languages[i], Reader::index("languages", i)));
  return game;
}

}  // namespace qvpack
