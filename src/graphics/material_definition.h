#pragma once
// What a material's JSON definition says, the painter name a material asks for, and the
// table of the 105 built-in materials. Nothing here touches the GPU.
//
// How to use: the Material kind reads its resource's settings with readMaterialDefinition,
// asks for the painter under painterResourceName(definition.painter, shaper outputs), and
// builds its pipelines from the definition (materials.h). builtinMaterials() gives the
// built-ins in their registration order, each with its short name and its definition.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics/shader_file.h"

namespace qv {

// The canvas target kinds a material builds a pipeline for; the index of its pipelines.
enum CanvasTargetKind : int { kCanvas2D = 0, kCanvas3D = 1, kScreenTarget = 2 };
inline constexpr int canvasTargetKindCount = 3;

struct MaterialDefinition {
  std::string shaper = "*Texture2D";
  std::string painter = "*Texture";  // the base name; the outputs JSON follows it
  bool screen = false;
  bool canvas2D = true;
  bool canvas3D = false;
  bool cull = false;
  bool clear = false;
  int32_t fillMode = 0;  // VkPolygonMode
  int32_t topology = 5;  // VkPrimitiveTopology
  bool wantsTarget(int kind) const { return kind == kCanvas2D ? canvas2D : kind == kCanvas3D ? canvas3D : screen; }
};

// Reads the definition's keys over the defaults. False when a value is an array or an
// object, or `fillMode` or `topology` is not one of its words (exact case); a missing key
// keeps its default and keys the material does not know are ignored. A flag is on exactly
// when its value reads as the text "true" (true or "true", not 1 nor "TRUE").
bool readMaterialDefinition(const Json::Value& settings, MaterialDefinition& out);

// The painter's resource name for a shaper with these outputs: the base name, then one
// member per output {"l","b","c","r","s","d"} (values as unsigned 32-bit decimals), with
// a comma after every d value and every output, which the name reader accepts. Empty
// when an output name is empty or holds a double quote (it could not be written).
std::string painterResourceName(const std::string& base, const std::map<std::string, ShaderOutput>& outputs);

// Whether a Material record's canonical name is a definition: the only records the
// Material kind builds, since a material has no file. A name that is neither a
// registered short name nor a definition stays a material of nothing.
inline bool isMaterialDefinitionName(const std::string& canonicalName) {
  return !canonicalName.empty() && canonicalName[0] == '{';
}

// The outputs of the engine's own shapers ("*Texture2D", "*PointsTexture2D", "*Solid2D",
// "*Points2D"), by shaper name: what a game's painter for one of them is baked for.
const std::map<std::string, std::map<std::string, ShaderOutput>>& builtinShaperOutputs();

// The engine's own painters by base name ("*Texture", "*Solid", ...), each with the
// engine shapers it is baked for in the engine's archive: the outputs of those shapers are
// the only ones the painter is found for.
const std::map<std::string, std::vector<std::string>>& builtinPainterShapers();

// Outputs as the "outputs" entry of a Painter in a game description writes them:
// {"texCoord": {"l": 0, "b": 0, "c": 2, "r": 1, "d": []}}.
std::string outputsTableText(const std::map<std::string, ShaderOutput>& outputs);

struct BuiltinMaterial {
  std::string shortName;   // "*ClearDyedTexture2D"
  std::string definition;  // {"painter":"*DyedTexture","clear":true}
};

// The 105 built-in materials in registration order: per base row, Screen off then on,
// within that Dyed off then on, within that Clear off then on; then "*Erase2D".
const std::vector<BuiltinMaterial>& builtinMaterials();

}  // namespace qv
