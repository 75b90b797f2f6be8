#include <filesystem>
#include <map>
#include <string_view>

#include "archive_writer.h"
#include "commands.h"
#include "game_description.h"
#include "kinds.h"
#include "output_files.h"
#include "pack_error.h"
#include "resources/game_setup.h"
#include "resources/kind_folders.h"
#include "setup_writer.h"

namespace qvpack {
namespace fs = std::filesystem;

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
      // "archive" is every kind's: which of the game's archives the files go into.
      Json::Value own = entry;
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
  archives[game.archives.front()].push_back(
      PackedFile{std::stoull(qv::setupFileKey(game.gameFolder)), buildSetup(game), "setup.dat"});

  std::vector<std::pair<fs::path, std::string>> outputs;
  for (auto& [name, files] : archives) outputs.emplace_back(fs::path(outDir) / name, packArchive(std::move(files), name));
  writeOutputs(outputs);
  return 0;
}

}  // namespace qvpack
