// The Material kind: a material has no file, its resource name is its JSON definition.
// qvpack checks the definition as the engine will read it and names it in the setup:
//
//   {"name": "glow", "definition": {"shaper": "glow", "painter": "glow", "clear": true}}
//
// Scripts then open the material as "glow". A definition the engine would refuse, or one
// whose flags the engine would read differently than they look (1, "yes"), is refused here.

#include <map>
#include <set>
#include <string>

#include "graphics/material_definition.h"
#include "kind_fields.h"
#include "kinds.h"
#include "pack_error.h"
#include "resources/resource_registry.h"

namespace qvpack {
namespace {

const std::set<std::string> knownKeys = {"shaper", "painter", "screen", "canvas2D", "canvas3D",
                                         "cull",   "clear",   "fillMode", "topology"};
const std::set<std::string> flagKeys = {"screen", "canvas2D", "canvas3D", "cull", "clear"};

// "`texCoord` (a vec2 at location 0)": what a painter reads, as its source would say it.
std::string readsText(const std::map<std::string, qv::ShaderOutput>& outputs) {
  if (outputs.empty()) return "nothing";
  static const char* const scalars[] = {"float", "int", "uint", "bool"};
  static const char* const prefixes[] = {"", "i", "u", "b"};
  std::string text;
  for (const auto& [name, output] : outputs) {
    const int base = output.b >= 0 && output.b <= 3 ? output.b : 0;
    std::string type = output.r > 1   ? std::string(prefixes[base]) + "mat" + std::to_string(output.r) + "x" +
                                          std::to_string(output.c)
                       : output.c > 1 ? std::string(prefixes[base]) + "vec" + std::to_string(output.c)
                                      : std::string(scalars[base]);
    for (uint32_t length : output.d) type += "[" + std::to_string(length) + "]";
    text += (text.empty() ? "`" : ", `") + name + "` (a " + type + " at location " + std::to_string(output.l) + ")";
  }
  return text;
}

// "*Solid, *Texture": the engine's stages of one kind, for a refusal that names them.
template <typename Stages>
std::string stageNames(const Stages& stages) {
  std::string names;
  for (const auto& entry : stages) names += (names.empty() ? "" : ", ") + entry.first;
  return names;
}

}  // namespace

void packMaterial(const KindInput& input, std::vector<PackedFile>&) {
  auto fail = [&input](const std::string& field, const std::string& message) {
    refuse(input.descriptionFile, input.field + (field.empty() ? "" : "." + field), message);
  };
  refuseUnknownFields(input, {"name", "definition"});
  const Json::Value& nameValue = input.entry["name"];
  if (!nameValue.isString() || nameValue.asString().empty()) fail("name", "expected a short name");
  const std::string name = nameValue.asString();
  if (name.find('{') != std::string::npos || name[0] == '*')
    fail("name", "a short name has no \"{\" and does not begin with \"*\" (the engine's own)");

  const Json::Value& definition = input.entry["definition"];
  if (!definition.isObject()) fail("definition", "expected an object");
  for (const std::string& key : definition.getMemberNames()) {
    const Json::Value& value = definition[key];
    const std::string at = "definition." + key;
    if (!knownKeys.count(key)) fail(at, "unknown key (the engine would ignore it)");
    if (flagKeys.count(key) && !value.isBool() && !(value.isString() && (value.asString() == "true" || value.asString() == "false")))
      fail(at, "expected true or false");
    if (!flagKeys.count(key) && !value.isString()) fail(at, "expected a string");
  }
  qv::MaterialDefinition read;
  Json::Value settings;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = Json::writeString(writer, definition);
  qv::splitResourceName(text, settings);
  if (!qv::readMaterialDefinition(settings, read))
    fail("definition", "fillMode is one of fill, lines, points; topology one of triangleFan, lineStrip, points, "
                       "triangleStrip, triangles, lines");

  // The stages. A game's shaper must be baked here; an engine shaper ("*") is in the
  // engine's archive and its outputs are fixed. A game's painter must be baked here for
  // the outputs of the shaper it is paired with: the engine asks for the painter by those
  // outputs, and a painter made for other ones (another output name, say) is never found
  // and the material draws nothing.
  const std::map<std::string, qv::ShaderOutput>* outputs = nullptr;
  if (input.context && input.context->shaperOutputs.count(read.shaper)) {
    outputs = &input.context->shaperOutputs.at(read.shaper);
  } else if (read.shaper[0] == '*') {
    const auto& builtin = qv::builtinShaperOutputs();
    auto found = builtin.find(read.shaper);
    if (found == builtin.end())
      fail("definition.shaper",
           "'" + read.shaper + "' is not one of the engine's shapers (" + stageNames(builtin) + ")");
    outputs = &found->second;
  } else {
    fail("definition.shaper", "'" + read.shaper + "' is not a shaper of this game");
  }
  if (read.painter[0] == '*') {
    // An engine painter is in the engine's archive only for the outputs of the engine
    // shapers it is made for: with any other shaper's outputs (one more, or its texCoord
    // named uv) the engine finds no painter and the material draws nothing.
    const auto& painters = qv::builtinPainterShapers();
    auto found = painters.find(read.painter);
    if (found == painters.end())
      fail("definition.painter",
           "'" + read.painter + "' is not one of the engine's painters (" + stageNames(painters) + ")");
    const auto& builtin = qv::builtinShaperOutputs();
    bool baked = false;
    for (const std::string& shaper : found->second) baked |= builtin.at(shaper) == *outputs;
    if (!baked) {
      const std::string hint = read.shaper[0] == '*' ? "list the shaper's outputs under its \"outputs\": [" +
                                                           qv::outputsTableText(*outputs) + "]"
                                                     : "list '" + read.shaper + "' under its \"shapers\"";
      fail("definition.painter", "the Material '" + name + "' pairs the shaper '" + read.shaper +
                                     "', whose outputs are " + qv::outputsTableText(*outputs) +
                                     ", with the engine's painter '" + read.painter + "', which reads " +
                                     readsText(builtin.at(found->second.front())) +
                                     " and is there for those outputs only: the Material would draw nothing; "
                                     "give it a painter of the game's own (" + hint + ")");
    }
  } else {
    Json::Value ignored;
    const std::string painter = qv::splitResourceName(qv::painterResourceName(read.painter, *outputs), ignored);
    if (!input.context || !input.context->painters.count(painter)) {
      std::string hint = read.shaper[0] == '*'
                             ? "; list the shaper's outputs under the painter's \"outputs\": [" +
                                   qv::outputsTableText(*outputs) + "]"
                             : "; list the shaper under the painter's \"shapers\"";
      fail("definition.painter", "'" + read.painter + "' is not a painter of this game made for the shaper '" +
                                     read.shaper + "'" + hint);
    }
  }
  if (input.context) input.context->names[input.kindIndex][name] = text;
}

}  // namespace qvpack
