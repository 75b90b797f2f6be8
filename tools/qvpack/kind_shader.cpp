// The Shaper and Painter kinds: a GLSL source (compiled by glslc) or a SPIR-V module
// becomes a baked shader file, its interface read from the module itself.
//
// An entry of kinds.Shaper.resources:
//   {"name": "*Texture2D", "source": "shaders/texture2d.vert", "inputs": [0, 7]}
// "inputs" lists the vertex-input bits the stage reads (0 positions, 7 texture
// coordinates, ...); the stage's input at location n is the n-th listed bit, in
// ascending order, and must have that bit's type. The uniform block is set 1 binding 0,
// the images follow it in set 1.
//
// An entry of kinds.Painter.resources:
//   {"name": "*Texture", "source": "shaders/texture.frag", "shapers": ["*Texture2D"]}
// A painter file is made for the outputs of a shaper: one file per distinct outputs of
// the listed shapers of this game, and one per entry of "outputs" (each an object of
// output name -> {"l", "b", "c", "r", "d"}) for shapers from elsewhere. The uniform block
// is set 0 binding 0, the images follow it in set 0.

#include <set>

#include "kind_fields.h"
#include "kinds.h"
#include "pack_error.h"
#include "resources/archive_format.h"
#include "resources/resource_registry.h"
#include "shader_compiler.h"
#include "graphics/material_definition.h"
#include "graphics/shader_file.h"
#include "graphics/spirv_interface.h"
#include "graphics/stage_interface.h"
#include "io/stream.h"

namespace qvpack {
namespace {

// The vertex inputs the drawing calls give: positions (bit 0) and texture coordinates
// (bit 7). A shaper reading any other is never drawn by them.
constexpr uint32_t drawnInputBits = (1u << 0) | (1u << 7);

class ShaderPacker {
 public:
  ShaderPacker(const KindInput& input, bool shaper) : input_(input), shaper_(shaper) {}

  [[noreturn]] void fail(const std::string& field, const std::string& message) const {
    refuse(input_.descriptionFile, field.empty() ? input_.field : input_.field + "." + field, message);
  }

  // Compiles and reads the module, and fills the stage interface from it.
  void build(qv::ShaderBody& body) {
    source_ = requiredText(input_, "source");
    code_ = compileShader(input_.gameFolder / source_, shaper_ ? "vert" : "frag", input_.descriptionFile,
                          input_.field + ".source");
    std::string error;
    if (!qv::reflectSpirv(code_, reflection_, error)) fail("source", source_ + ": " + error);
    if (reflection_.executionModel != (shaper_ ? 0u : 4u))
      fail("source", source_ + ": not a " + std::string(shaper_ ? "vertex" : "fragment") + " stage");
    error = qv::stageLayoutOf(reflection_, shaper_, body.layout);
    if (!error.empty()) fail("source", source_ + ": " + error);
  }

  void readInputs(qv::ShaderBody& body) {
    const Json::Value& inputs = input_.entry["inputs"];
    const std::string validBits = "the drawing calls give bits 0 (positions) and 7 (texture coordinates)";
    if (!inputs.isArray()) fail("inputs", "expected a list of vertex-input bits (" + validBits + ")");
    for (Json::ArrayIndex i = 0; i < inputs.size(); ++i) {
      const Json::Value& bit = inputs[i];
      if (!bit.isUInt() || bit.asUInt() >= qv::vertexInputBitCount || !(drawnInputBits & (1u << bit.asUInt())))
        fail("inputs", "bit " + Json::writeString(Json::StreamWriterBuilder(), bit) +
                           " is given by no drawing call: " + validBits);
      if (body.inputMask & (1u << bit.asUInt())) fail("inputs", "bit " + std::to_string(bit.asUInt()) + " is listed twice");
      body.inputMask = uint16_t(body.inputMask | (1u << bit.asUInt()));
    }
    const std::string error = qv::checkVertexInputs(reflection_, body.inputMask, source_, "the list");
    if (!error.empty()) fail("inputs", error);
  }

  void readOutputs(qv::ShaderBody& body) {
    const std::string error = qv::stageOutputsOf(reflection_, body.outputs);
    if (!error.empty()) fail("source", source_ + ": " + error);
  }

  // Each painter input must be one of the shaper's outputs, at its location and with its
  // type: anything else reads undefined values on the GPU. `madeFor` names the outputs'
  // origin for the message.
  void checkAgainst(const std::map<std::string, qv::ShaderOutput>& outputs, const std::string& field,
                    const std::string& painter, const std::string& madeFor) const {
    for (const qv::SpirvVariable& v : reflection_.inputs) {
      bool found = false;
      for (const auto& [name, output] : outputs)
        if (uint32_t(output.l) == v.location)
          found = uint32_t(output.b) == v.baseType && uint32_t(output.c) == v.components &&
                  uint32_t(output.r) == v.columns && output.d == v.arrayLengths;
      if (!found)
        fail(field, "the painter '" + painter + "' reads '" + v.name + "' at location " + std::to_string(v.location) +
                        ", which is not an output of " + madeFor + " (at that location, of that type)");
    }
  }

  const std::string& code() const { return code_; }
  const std::string& source() const { return source_; }

 private:
  const KindInput& input_;
  bool shaper_;
  std::string source_;
  std::string code_;
  qv::SpirvInterface reflection_;
};

std::string bakedFile(const qv::ShaderBody& body, bool shaper, const std::string& code) {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  if (!qv::writeShaderFile(out, qv::writeShaderBody(body, shaper, code))) return {};
  return writer->text();
}

uint32_t outputNumber(const Json::Value& value, const std::string& what, const ShaderPacker& packer,
                      const std::string& field, uint32_t most) {
  if (!value.isUInt() || value.asUInt() > most) packer.fail(field, what + " expected an integer from 0 to " + std::to_string(most));
  return value.asUInt();
}

std::map<std::string, qv::ShaderOutput> readOutputTable(const Json::Value& table, const ShaderPacker& packer,
                                                        const std::string& field) {
  if (!table.isObject()) packer.fail(field, "expected an object of output name -> {l, b, c, r, d}");
  std::map<std::string, qv::ShaderOutput> outputs;
  for (const std::string& name : table.getMemberNames()) {
    const Json::Value& entry = table[name];
    const std::string at = field + "." + name;
    if (!entry.isObject()) packer.fail(at, "expected {l, b, c, r, d}");
    qv::ShaderOutput output;
    output.l = int32_t(outputNumber(entry["l"], "l:", packer, at, 32767));
    output.b = int32_t(outputNumber(entry["b"], "b:", packer, at, 255));
    output.c = int32_t(outputNumber(entry["c"], "c:", packer, at, 255));
    output.r = int32_t(outputNumber(entry["r"], "r:", packer, at, 255));
    const Json::Value& d = entry["d"];
    if (!d.isNull()) {
      if (!d.isArray() || d.size() > 255) packer.fail(at, "d: expected a list of up to 255 integers");
      for (Json::ArrayIndex i = 0; i < d.size(); ++i) output.d.push_back(outputNumber(d[i], "d:", packer, at, 0xFFFFFFFFu));
    }
    outputs[name] = output;
  }
  return outputs;
}

}  // namespace

void packShaper(const KindInput& input, std::vector<PackedFile>& out) {
  ShaderPacker packer(input, true);
  refuseUnknownFields(input, {"name", "source", "inputs"});
  const std::string name = requiredText(input, "name");
  qv::ShaderBody body;
  packer.build(body);
  packer.readInputs(body);
  packer.readOutputs(body);
  const std::string file = bakedFile(body, true, packer.code());
  if (file.empty()) packer.fail("source", packer.source() + " is too large for a shader file");
  const std::string keyString = std::string(qv::shaperKeyPrefix) + kindKeyInput(input.kindFolder, name);
  out.push_back(PackedFile{fileKeyOf(keyString), file, packer.source()});
  if (input.context) input.context->shaperOutputs[name] = body.outputs;
}

void packPainter(const KindInput& input, std::vector<PackedFile>& out) {
  ShaderPacker packer(input, false);
  refuseUnknownFields(input, {"name", "source", "shapers", "outputs"});
  const std::string name = requiredText(input, "name");
  if (name.find('{') != std::string::npos) packer.fail("name", "the outputs are added to the name: give the base name");
  qv::ShaderBody body;
  packer.build(body);
  const std::string file = bakedFile(body, false, packer.code());
  if (file.empty()) packer.fail("source", packer.source() + " is too large for a shader file");

  struct Target {
    std::map<std::string, qv::ShaderOutput> outputs;
    std::string field, madeFor;
  };
  std::vector<Target> targets;
  const Json::Value& shapers = input.entry["shapers"];
  if (!shapers.isNull() && !shapers.isArray()) packer.fail("shapers", "expected a list of shaper names");
  for (Json::ArrayIndex i = 0; i < shapers.size(); ++i) {
    const std::string field = "shapers[" + std::to_string(i) + "]";
    if (!shapers[i].isString()) packer.fail(field, "expected a shaper name");
    const std::string shaper = shapers[i].asString();
    const std::string notHere = "'" + shaper + "' is not a shaper of this game (give its outputs under \"outputs\")";
    if (!input.context) packer.fail(field, notHere);
    auto found = input.context->shaperOutputs.find(shaper);
    if (found == input.context->shaperOutputs.end()) packer.fail(field, notHere);
    targets.push_back({found->second, field, "the shaper '" + shaper + "'"});
  }
  const Json::Value& tables = input.entry["outputs"];
  if (!tables.isNull() && !tables.isArray()) packer.fail("outputs", "expected a list of output tables");
  for (Json::ArrayIndex i = 0; i < tables.size(); ++i) {
    const std::string field = "outputs[" + std::to_string(i) + "]";
    targets.push_back({readOutputTable(tables[i], packer, field), field, "the shaper that " + field + " describes"});
  }
  if (targets.empty()) packer.fail("", "a painter needs \"shapers\" or \"outputs\": it is made for a shaper's outputs");

  std::set<std::string> written;
  for (const auto& [outputs, field, madeFor] : targets) {
    packer.checkAgainst(outputs, field, name, madeFor);
    const std::string resourceName = qv::painterResourceName(name, outputs);
    if (resourceName.empty()) packer.fail(field, "an output name is empty or holds a double quote");
    Json::Value settings;
    const std::string canonical = qv::splitResourceName(resourceName, settings);
    if (!written.insert(canonical).second) continue;  // two shapers with the same outputs share one file
    if (input.context) input.context->painters.insert(canonical);
    const std::string keyString = std::string(qv::painterKeyPrefix) + kindKeyInput(input.kindFolder, name) +
                                  (canonical[0] == '*' ? canonical.substr(1) : canonical);
    out.push_back(PackedFile{fileKeyOf(keyString), file, packer.source()});
  }
}

}  // namespace qvpack
