#pragma once
// The resource kinds qvpack can build from sources. Each kind is one packer function in
// a file of its own (kind_<name>.cpp), listed in the table of kinds.cpp.

#include <json/json.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/shader_file.h"
#include "packed_file.h"

namespace qvpack {

// A resource a packed file names: the kind and name the engine will look it up by, and
// where it is named, for the refusal when it names nothing.
struct NamedResource {
  std::string kind, name;
  std::string field;  // the game.json field, then the place in the source
  std::string how;    // how the file names it, e.g. "--uses Image hero.png"
};

// A bitmap font's page packed as an Image: the file it was made of and the .fnt naming it.
struct FontPage {
  std::filesystem::path file;
  std::string fnt;
};

// What one kind's packer leaves for another's within one game: the painters are built
// for the outputs of the shapers baked before them.
struct PackContext {
  std::map<std::string, std::map<std::string, qv::ShaderOutput>> shaperOutputs;  // shaper name -> outputs
  std::set<std::string> painters;  // canonical names of the painters baked
  // Short names the packers add to the setup, per kind (in setupKindOrder).
  std::map<size_t, std::map<std::string, std::string>> names;
  // The game's languages, in the setup's order: Lore files hold a row for each.
  std::vector<std::string> languages;
  // The folder each kind loads from (in setupKindOrder; kindLoadFolder), empty or ending
  // in "/": a bitmap font's pages are keyed in the Image kind's.
  std::vector<std::string> kindFolders;
  // The file keys packed so far, in all archives: a font packs a page only when no Image
  // entry did.
  std::set<uint64_t> packedKeys;
  // The pages bitmap fonts packed, by file key: a later font naming one of another file
  // names its own page otherwise.
  std::map<uint64_t, FontPage> fontPages;
  // The names of the game's Image resources: maps may name only these.
  std::set<std::string> imageNames;
  // The names the packed files refer to, checked once the game is packed.
  std::vector<NamedResource> namedResources;
  // The entries marked "external" (kind, name): another archive brings their files.
  std::vector<std::pair<std::string, std::string>> externals;
};

// One entry of a kind's "resources" list in the game description.
struct KindInput {
  const Json::Value& entry;           // the JSON object of the resource
  std::string descriptionFile;        // for messages: the description's path
  std::string field;                  // for messages: e.g. kinds.Script.resources[0]
  std::filesystem::path gameFolder;   // sources are relative to it
  std::string kindFolder;             // the kind's folder, empty or ending in "/"
  PackContext* context = nullptr;
  size_t kindIndex = 0;  // in setupKindOrder
};

// Adds the files of one resource; refuses bad input through refuse() (pack_error.h).
using KindPacker = void (*)(const KindInput& input, std::vector<PackedFile>& out);

// The packers, one per file kind_<name>.cpp.
void packScript(const KindInput& input, std::vector<PackedFile>& out);
void packFont(const KindInput& input, std::vector<PackedFile>& out);
void packMap(const KindInput& input, std::vector<PackedFile>& out);
void packShaper(const KindInput& input, std::vector<PackedFile>& out);
void packPainter(const KindInput& input, std::vector<PackedFile>& out);
void packAudio(const KindInput& input, std::vector<PackedFile>& out);
void packMaterial(const KindInput& input, std::vector<PackedFile>& out);
void packImage(const KindInput& input, std::vector<PackedFile>& out);
void packLore(const KindInput& input, std::vector<PackedFile>& out);

// An Image resource from a PNG file, as an Image entry of that name and source packs it
// (`field` names the entry or the field that asked for it in messages).
PackedFile packImageFile(const KindInput& input, const std::string& field, const std::string& name,
                         const std::filesystem::path& source, const Json::Value& encoding);
// The file key of an Image resource name in the game's Image folder.
uint64_t imageFileKey(const PackContext& context, const std::string& name);

// The packer of a kind, or null when qvpack cannot build that kind yet.
KindPacker findKindPacker(std::string_view kind);

// The key input of a resource name, split as the engine splits it (spaces before the
// "{" of its settings trimmed): up to its first "{", behind the kind's folder unless the
// name starts with "*".
std::string kindKeyInput(const std::string& kindFolder, const std::string& name);

// hashResourceKey(prefix + keyInput) as a number.
uint64_t fileKeyOf(std::string_view keyString);

}  // namespace qvpack
