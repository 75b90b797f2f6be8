/*
 * Turns the JSON settings of a material into a MaterialDefinition, composes the painter name a
 * material asks for, and generates the table of built-in materials. The read helpers share one
 * contract: a missing key leaves the caller's default alone, and false means the definition is
 * unusable. The built-ins are not parsed here; builtinFor writes them as definition text, which
 * takes the same path through readMaterialDefinition as a game's own. The tables are
 * function-local statics, filled on the first call and constant afterwards.
 */
#include "graphics/material_definition.h"

#include <string_view>

namespace qv {
namespace {

// The value as the JSON reader turns it into text; false for arrays and objects, which
// have no text (asString would throw, and a throw on a loader thread ends the process).
bool valueText(const Json::Value& value, std::string& out) {
  if (value.isArray() || value.isObject()) return false;
  out = value.asString();
  return true;
}

struct Word {
  std::string_view text;
  int32_t value;
};

// The numbers are the Vulkan enum values themselves, because describeMaterialPipeline casts them
// straight to VkPolygonMode and VkPrimitiveTopology. A new word needs the value of its enum
// constant, not the next free number.
constexpr Word fillModeWords[] = {{"fill", 0}, {"lines", 1}, {"points", 2}};
constexpr Word topologyWords[] = {{"triangleFan", 5},   {"lineStrip", 2}, {"points", 0},
                                  {"triangleStrip", 4}, {"triangles", 3}, {"lines", 1}};

// Compares text, so a JSON number fails even when it equals a word's value: `"fillMode": 1` reads
// as "1" and matches nothing. On false `out` keeps what it held.
template <size_t N>
bool readWord(const Json::Value& settings, const char* key, const Word (&words)[N], int32_t& out) {
  if (!settings.isMember(key)) return true;
  std::string text;
  if (!valueText(settings[key], text)) return false;
  for (const Word& word : words)
    if (word.text == text) {
      out = word.value;
      return true;
    }
  return false;
}

// Text other than "true" switches the flag off instead of failing, which matters for canvas2D,
// whose default is on: `"canvas2D": 1` turns it off.
bool readFlag(const Json::Value& settings, const char* key, bool& out) {
  if (!settings.isMember(key)) return true;
  std::string text;
  if (!valueText(settings[key], text)) return false;
  out = text == "true";
  return true;
}

bool readText(const Json::Value& settings, const char* key, std::string& out) {
  if (!settings.isMember(key)) return true;
  return valueText(settings[key], out);
}

// An empty shaper, topology or fillMode leaves that key out of the definition, so the
// MaterialDefinition default applies. An empty painter is different: it is still written, as "*"
// or "*Dyed".
struct BaseRow {
  std::string_view name, shaper, painter, topology, fillMode;
};

constexpr BaseRow baseRows[] = {
    {"PixelUpscale2D", "", "PixelUpscale", "", ""},
    {"Texture2D", "", "Texture", "", ""},
    {"TrianglesTexture2D", "", "", "triangles", ""},
    {"TriangleStripTexture2D", "", "", "triangleStrip", ""},
    {"LinesTexture2D", "", "", "lines", "lines"},
    {"PointsTexture2D", "PointsTexture2D", "", "points", "points"},
    {"LineStripTexture2D", "", "", "lineStrip", "lines"},
    {"Solid2D", "Solid2D", "Solid", "", ""},
    {"Triangles2D", "Solid2D", "Solid", "triangles", ""},
    {"TriangleStrip2D", "Solid2D", "Solid", "triangleStrip", ""},
    {"Lines2D", "Solid2D", "Solid", "lines", "lines"},
    {"Points2D", "Points2D", "Solid", "points", "points"},
    {"LineStrip2D", "Solid2D", "Solid", "lineStrip", "lines"},
};

// For example Lines2D with clear and dyed becomes "*ClearDyedLines2D" with shaper "*Solid2D",
// painter "*DyedSolid", topology and fillMode "lines" and clear true. Plain Texture2D adds no
// member and gives "{}".
BuiltinMaterial builtinFor(const BaseRow& row, bool clear, bool dyed, bool screen) {
  std::string members;
  auto add = [&members](std::string_view member) {
    members += members.empty() ? "" : ",";
    members += member;
  };
  if (!row.shaper.empty()) add("\"shaper\":\"*" + std::string(row.shaper) + "\"");
  // The undyed "Texture" painter equals the default and is left out; its dyed form has to be
  // named.
  if (!(row.painter == "Texture" && !dyed))
    add("\"painter\":\"*" + std::string(dyed ? "Dyed" : "") + std::string(row.painter) + "\"");
  if (!row.topology.empty()) add("\"topology\":\"" + std::string(row.topology) + "\"");
  if (!row.fillMode.empty()) add("\"fillMode\":\"" + std::string(row.fillMode) + "\"");
  if (clear) add("\"clear\":true");
  // canvas2D is on by default, so a screen variant must turn it off, or it would build a second
  // pipeline for 2D canvases.
  if (screen) add("\"screen\":true,\"canvas2D\":false");
  std::string name = "*";
  if (clear) name += "Clear";
  if (dyed) name += "Dyed";
  name += row.name;
  if (screen) name += "Screen";
  return BuiltinMaterial{std::move(name), "{" + members + "}"};
}

}  // namespace

// The reads stop at the first bad key, so after false `out` holds a mix of read values and
// defaults and must be dropped. Null settings are valid and give the defaults.
bool readMaterialDefinition(const Json::Value& settings, MaterialDefinition& out) {
  out = MaterialDefinition{};
  if (settings.isNull()) return true;
  if (!settings.isObject()) return false;
  return readText(settings, "shaper", out.shaper) && readText(settings, "painter", out.painter) &&
         readFlag(settings, "screen", out.screen) && readFlag(settings, "canvas2D", out.canvas2D) &&
         readFlag(settings, "canvas3D", out.canvas3D) && readFlag(settings, "cull", out.cull) &&
         readFlag(settings, "clear", out.clear) && readWord(settings, "fillMode", fillModeWords, out.fillMode) &&
         readWord(settings, "topology", topologyWords, out.topology);
}

// With base "*Texture" and the output of "*Texture2D" the result is
// `*Texture{"texCoord":{"l":0,"b":0,"c":2,"r":1,"s":0,"d":[]},}`. The map's sorted order makes
// equal outputs give equal text, whatever order they were added in.
std::string painterResourceName(const std::string& base, const std::map<std::string, ShaderOutput>& outputs) {
  std::string name = base + "{";
  for (const auto& [outputName, output] : outputs) {
    if (outputName.empty() || outputName.find('"') != std::string::npos) return {};
    // Goes through uint32_t, so -1 is written as 4294967295.
    auto number = [](int32_t value) { return std::to_string(uint32_t(value)); };
    name += "\"" + outputName + "\":{\"l\":" + number(output.l) + ",\"b\":" + number(output.b) +
            ",\"c\":" + number(output.c) + ",\"r\":" + number(output.r) +
            ",\"s\":" + std::to_string(output.d.size()) + ",\"d\":[";
    for (uint32_t value : output.d) name += std::to_string(value) + ",";
    name += "]},";
  }
  return name + "}";
}

const std::map<std::string, std::map<std::string, ShaderOutput>>& builtinShaperOutputs() {
  // The textured shapers hand on one vec2 (float, 2 components, 1 column) at location 0.
  static const std::map<std::string, std::map<std::string, ShaderOutput>> table = {
      {"*Texture2D", {{"texCoord", ShaderOutput{0, 0, 2, 1, {}}}}},
      {"*PointsTexture2D", {{"texCoord", ShaderOutput{0, 0, 2, 1, {}}}}},
      {"*Solid2D", {}},
      {"*Points2D", {}},
  };
  return table;
}

// Holds each painter and shaper pair that builtinFor can produce; a new base row with another pair
// needs its entry here too. "*" and "*Dyed" belong to the rows with an empty painter.
const std::map<std::string, std::vector<std::string>>& builtinPainterShapers() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"*", {"*Texture2D", "*PointsTexture2D"}},
      {"*Dyed", {"*Texture2D", "*PointsTexture2D"}},
      {"*Texture", {"*Texture2D", "*PointsTexture2D"}},
      {"*DyedTexture", {"*Texture2D", "*PointsTexture2D"}},
      {"*PixelUpscale", {"*Texture2D"}},
      {"*DyedPixelUpscale", {"*Texture2D"}},
      {"*Solid", {"*Solid2D", "*Points2D"}},
      {"*DyedSolid", {"*Solid2D", "*Points2D"}},
      {"*Erase", {"*Solid2D"}},
  };
  return table;
}

// Unlike painterResourceName this writes signed numbers, no "s" member and no trailing commas.
std::string outputsTableText(const std::map<std::string, ShaderOutput>& outputs) {
  std::string text = "{";
  for (const auto& [name, output] : outputs) {
    // Only the opening brace is there before the first entry, so a longer text means a comma is
    // due.
    if (text.size() > 1) text += ", ";
    text += "\"" + name + "\": {\"l\": " + std::to_string(output.l) + ", \"b\": " + std::to_string(output.b) +
            ", \"c\": " + std::to_string(output.c) + ", \"r\": " + std::to_string(output.r) + ", \"d\": [";
    for (size_t i = 0; i < output.d.size(); ++i) text += (i ? ", " : "") + std::to_string(output.d[i]);
    text += "]}";
  }
  return text + "}";
}

// Clear varies fastest, so the list starts "*PixelUpscale2D", "*ClearPixelUpscale2D",
// "*DyedPixelUpscale2D". 13 rows times 8 variants plus the eraser make 105.
const std::vector<BuiltinMaterial>& builtinMaterials() {
  static const std::vector<BuiltinMaterial> table = [] {
    std::vector<BuiltinMaterial> list;
    for (const BaseRow& row : baseRows)
      for (bool screen : {false, true})
        for (bool dyed : {false, true})
          for (bool clear : {false, true}) list.push_back(builtinFor(row, clear, dyed, screen));
    // Has no clear key, so blending stays off and the painter's output replaces the target's
    // pixels.
    list.push_back(BuiltinMaterial{"*Erase2D", "{\"shaper\":\"*Solid2D\",\"painter\":\"*Erase\"}"});
    return list;
  }();
  return table;
}

}  // namespace qv
