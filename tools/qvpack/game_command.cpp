#include <filesystem>
#include <map>
#include <string_view>

#include "archive_writer.h"
#include "commands.h"
#include "game_description.h"
#include "kinds.h"
#include "named_resources.h"
#include "output_files.h"
#include "pack_error.h"
#include "resources/game_setup.h"
#include "resources/kind_folders.h"
#include "setup_writer.h"

namespace qvpack {
namespace fs = std::filesystem;

namespace {

// An entry marked "external": its name only, of a kind with files.
void addExternal(const GameDescription& game, const std::string& kindName, const Json::Value& entry,
                 const std::string& field, PackContext& context) {
  if (kindName == "Material")
    refuse(game.file, field + ".external", "a material is defined by the game's own setup, not by an archive");
  for (const std::string& member : entry.getMemberNames())
    if (member != "name")
      refuse(game.file, field + "." + member, "an external resource is packed as nothing: give its name only");
  const Json::Value& name = entry["name"];
  if (!name.isString() || name.asString().empty())
    refuse(game.file, field + ".name", name.isNull() ? "missing (expected a string)" : "expected a non-empty string");
  if (name.asString().find('\0') != std::string::npos) refuse(game.file, field + ".name", "contains a zero byte");
  context.externals.emplace_back(kindName, name.asString());
}

}  // namespace

int gameCommand(const std::string& gameDir, const std::string& outDir) {
  GameDescription game = readGameDescription(gameDir);
  std::map<std::string, std::vector<PackedFile>> archives;
  for (const std::string& name : game.archives) archives[name];

  // Shapers, then painters (made for the outputs of their shapers), then the rest: the
  // materials check the stages they name.
  std::vector<size_t> order;
  for (std::string_view first : {"Shaper", "Painter"})
    for (size_t k = 0; k < game.kinds.size(); ++k)
      if (qv::setupKindOrder[k] == first) order.push_back(k);
  for (size_t k = 0; k < game.kinds.size(); ++k)
    if (qv::setupKindOrder[k] != "Shaper" && qv::setupKindOrder[k] != "Painter") order.push_back(k);
  // Files are keyed under the folder the engine loads their kind from (shapers and
  // painters from a non-empty Material folder, say), not always under their own.
  std::array<std::string, 9> folders;
  for (size_t k = 0; k < game.kinds.size(); ++k)
    if (!game.kinds[k].folder.empty()) folders[k] = game.kinds[k].folder + "/";
  PackContext context;
  context.languages = qv::setupLanguageList(game.languages);
  for (size_t k = 0; k < game.kinds.size(); ++k)
    context.kindFolders.push_back(qv::kindLoadFolder(qv::setupKindOrder[k], folders));
  for (size_t k = 0; k < game.kinds.size(); ++k)
    if (qv::setupKindOrder[k] == "Image")
      for (const Json::Value& entry : game.kinds[k].resources)
        if (entry.isObject() && entry["name"].isString()) context.imageNames.insert(entry["name"].asString());
  for (size_t k : order) {
    const KindDescription& kind = game.kinds[k];
    const std::string kindName(qv::setupKindOrder[k]);
    for (Json::ArrayIndex i = 0; i < kind.resources.size(); ++i) {
      const std::string field = "kinds." + kindName + ".resources[" + std::to_string(i) + "]";
      const Json::Value& entry = kind.resources[i];
      if (!entry.isObject()) refuse(game.file, field, "expected an object");
      KindPacker packer = findKindPacker(kindName);
      if (!packer) refuse(game.file, field, "qvpack cannot build " + kindName + " resources yet");
      Json::Value own = entry;
      // "external" is every kind's: the resource's files come from another archive the
      // engine mounts (another game's), so nothing is packed and its name counts as present.
      if (own.isMember("external")) {
        if (!own["external"].isBool()) refuse(game.file, field + ".external", "expected true or false");
        const bool external = own["external"].asBool();
        own.removeMember("external");
        if (external) {
          addExternal(game, kindName, own, field, context);
          continue;
        }
      }
      // "archive" is every kind's: which of the game's archives the files go into.
      std::string archive = game.archives.front();
      if (own.isMember("archive")) {
        if (!own["archive"].isString() || !archives.count(own["archive"].asString()))
          refuse(game.file, field + ".archive", "not one of the game's archives");
        archive = own["archive"].asString();
        own.removeMember("archive");
      }
      std::vector<PackedFile>& files = archives[archive];
      const size_t before = files.size();
      packer(KindInput{own, game.file, field, game.sourceFolder, context.kindFolders[k], &context, k}, files);
      for (size_t f = before; f < files.size(); ++f) context.packedKeys.insert(files[f].key);
    }
  }

  // Packers may name resources (a material's short name): the setup is written last.
  for (size_t k = 0; k < game.kinds.size(); ++k) {
    for (const auto& [shortName, fullName] : context.names[k]) {
      if (game.kinds[k].names.count(shortName))
        refuse(game.file, "kinds." + std::string(qv::setupKindOrder[k]) + ".names." + shortName,
               "the short name is also given to a resource of the kind");
      game.kinds[k].names[shortName] = fullName;
    }
    if (game.kinds[k].names.size() > size_t(qv::maxSetupNamesPerKind))
      refuse(game.file, "kinds." + std::string(qv::setupKindOrder[k]),
             "more than " + std::to_string(qv::maxSetupNamesPerKind) + " names");
  }
  std::string setup = buildSetup(game);
  checkNamedResources(game, context, setup, outDir);
  archives[game.archives.front()].push_back(
      PackedFile{std::stoull(qv::setupFileKey(game.gameFolder)), std::move(setup), "setup.dat"});

  std::vector<std::pair<fs::path, std::string>> outputs;
  for (auto& [name, files] : archives) outputs.emplace_back(fs::path(outDir) / name, packArchive(std::move(files), name));
  writeOutputs(outputs);
  return 0;
}

}  // namespace qvpack
