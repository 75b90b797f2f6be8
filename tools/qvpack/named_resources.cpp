#include "named_resources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/game_start.h"
#include "core/startup_worker.h"
#include "graphics/material_definition.h"
#include "graphics/materials.h"
#include "io/stream.h"
#include "pack_error.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"

namespace qvpack {
namespace {
namespace fs = std::filesystem;

// The engine's own archives: c2.qva (the built-in stages) is mounted for every game,
// c1.qva (the logo game) beside it.
constexpr const char* engineArchives[] = {"c1.qva", "c2.qva"};

// The registry as game start leaves it: the engine's kinds, its built-in materials
// (registered before the game's names, so theirs win as they do in the engine), then
// the folders, short names and languages of the setup just built.
void installAsTheEngineDoes(const GameDescription& game, const std::string& setup) {
  qv::registerResourceKinds();
  qv::registerBuiltinMaterials();
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[setup.size() + 1]);
  std::memcpy(bytes.get(), setup.data(), setup.size());
  qv::Stream* memory = qv::openMemoryStream(bytes.get(), setup.size(), true);
  bytes.release();
  std::string error;
  std::unique_ptr<qv::GameSetup> read = qv::readGameSetupFrom(memory, game.gameFolder, &error);
  if (!read) refuse(game.file, "", "the engine cannot read the setup built from it: " + error);
  qv::installGameResources(*read);
}

std::string recordFileKey(qv::Resource* record) {
  return qv::resourceFileKey(*qv::getResourceKind(record->kind), record);
}

bool engineArchiveHas(const std::string& key) {
  qv::Stream* file = qv::openGameFile(key);
  if (qv::isNullStream(file)) return false;
  qv::closeStream(file);
  return true;
}

// The game's Script names for a message: its entries (packed or external) in order.
std::string scriptNames(const GameDescription& game, const PackContext& context) {
  std::string list;
  auto add = [&list](const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
  for (size_t k = 0; k < game.kinds.size(); ++k)
    if (qv::setupKindOrder[k] == "Script")
      for (const Json::Value& entry : game.kinds[k].resources)
        if (entry.isObject() && entry["name"].isString() && !entry["external"].asBool()) add(entry["name"].asString());
  for (const auto& [kind, name] : context.externals)
    if (kind == "Script") add(name);
  return list;
}

}  // namespace

void checkNamedResources(const GameDescription& game, const PackContext& context, const std::string& setup,
                         const std::string& outDir) {
  installAsTheEngineDoes(game, setup);

  std::set<std::string> present;
  for (uint64_t key : context.packedKeys) present.insert(std::to_string(key));
  for (const auto& [kind, name] : context.externals) present.insert(recordFileKey(qv::findOrCreateResource(kind, name)));
  std::vector<std::string> mounted;
  for (const char* archive : engineArchives) {
    if (std::find(game.archives.begin(), game.archives.end(), archive) != game.archives.end()) continue;
    const fs::path path = fs::path(outDir) / archive;
    std::error_code error;
    if (fs::is_regular_file(path, error) && qv::mountGameSource(path.string())) mounted.push_back(archive);
  }

  for (const NamedResource& named : context.namedResources) {
    qv::Resource* record = qv::findOrCreateResource(named.kind, named.name);
    if (named.kind == "Material") {
      // A material has no file: the name must resolve to a definition, one of the game's
      // (kinds.Material) or the engine's built-in ones.
      if (!qv::isMaterialDefinitionName(record->canonicalName))
        refuse(game.file, named.field,
               named.how + ": no Material of that name (neither one of kinds.Material nor a built-in material)");
      continue;
    }
    const std::string key = recordFileKey(record);
    if (present.count(key) || engineArchiveHas(key)) continue;
    std::string searched = mounted.empty() ? std::string("no engine archive (c1.qva, c2.qva) in ") + outDir
                                           : "nor in the engine's archives in " + outDir;
    refuse(game.file, named.field,
           named.how + ": no " + named.kind + " of that name is packed by the game, listed as \"external\", " +
               (mounted.empty() ? "and there is " + searched : searched));
  }

  // The engine starts the game by loading this Script; one it cannot find leaves an
  // empty window and not a word.
  const std::string startKey = recordFileKey(qv::findOrCreateResource("Script", game.startScript));
  if (!present.count(startKey) && !engineArchiveHas(startKey)) {
    const std::string scripts = scriptNames(game, context);
    refuse(game.file, "startScript",
           "'" + game.startScript + "' names no Script of the game (" +
               (scripts.empty() ? "it has none: add the start script to kinds.Script.resources"
                                : "its Scripts: " + scripts + "; give one of them or a short name of one") +
               ")");
  }
  qv::unmountGameSources();
}

}  // namespace qvpack
