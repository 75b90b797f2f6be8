/*
 * Reads a SPIR-V binary and describes the interface of its entry point "main": stage inputs and
 * outputs, one uniform block with its members, and combined image samplers. A first pass gathers
 * types, constants, names, decorations and variables in maps keyed by id, because names and
 * decorations come ahead of the things they belong to. The variables are then walked and their
 * types followed through those maps. Resources it cannot describe, such as storage buffers and
 * push constants, end the reading with false and an error text.
 */
#include "spirv_reflect.h"

#include <cstring>
#include <map>
#include <set>

namespace qvpack {
namespace {

// The numbers are fixed by the SPIR-V specification; parse steps over an opcode it has no case
// for.
enum Op : uint32_t {
  OpName = 5, OpMemberName = 6, OpEntryPoint = 15, OpTypeBool = 20, OpTypeInt = 21, OpTypeFloat = 22,
  OpTypeVector = 23, OpTypeMatrix = 24, OpTypeImage = 25, OpTypeSampler = 26, OpTypeSampledImage = 27,
  OpTypeArray = 28, OpTypeRuntimeArray = 29, OpTypeStruct = 30, OpTypePointer = 32, OpConstant = 43,
  OpVariable = 59, OpDecorate = 71, OpMemberDecorate = 72,
};
enum Decoration : uint32_t {
  Block = 2, BufferBlock = 3, ArrayStride = 6, MatrixStride = 7, BuiltIn = 11, Location = 30, Binding = 33,
  DescriptorSet = 34, Offset = 35,
};
enum StorageClass : uint32_t { UniformConstant = 0, Input = 1, Uniform = 2, Output = 3, PushConstant = 9, StorageBuffer = 12 };

// What the operands mean depends on op: a vector has component type and count, an array has
// element type and the id of its length constant, a pointer has storage class and the type pointed
// to.
struct Type {
  uint32_t op = 0;
  std::vector<uint32_t> operands;  // after the result id
};

// get gives 0 both for an absent decoration and for one whose literal is 0, so has must be asked
// where the difference matters, as it does for Location.
struct Decorations {
  std::map<uint32_t, uint32_t> values;  // decoration -> first literal (or 0)
  bool has(uint32_t d) const { return values.count(d) != 0; }
  uint32_t get(uint32_t d) const {
    auto found = values.find(d);
    return found == values.end() ? 0 : found->second;
  }
};

struct Module {
  std::map<uint32_t, Type> types;
  std::map<uint32_t, uint32_t> constants;  // id -> low word
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::map<uint32_t, std::string>> memberNames;
  std::map<uint32_t, Decorations> decorations;
  std::map<uint32_t, std::map<uint32_t, Decorations>> memberDecorations;
  struct Variable {
    uint32_t id, pointerType, storage;
  };
  std::vector<Variable> variables;
  // The ids "main" lists as its interface; reflectSpirv uses them to leave out inputs and outputs
  // that belong to another entry point.
  std::set<uint32_t> entryInterface;
  uint32_t executionModel = ~0u;
  bool hasMain = false;
};

// SPIR-V packs a string into words, lowest byte first, and ends it with a zero byte. Reading the
// words as bytes in memory gives the right order on a little-endian machine.
std::string literalString(const uint32_t* words, size_t count) {
  std::string text(reinterpret_cast<const char*>(words), count * 4);
  size_t zero = text.find('\0');
  return zero == std::string::npos ? text : text.substr(0, zero);
}

// The number of words a string fills, terminator included, needed to find the operands behind it.
// The four letters of "main" fill one word and the zero byte needs another, so the result is 2.
size_t stringWords(const uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t w = words[i];
    if ((w & 0xFF) == 0 || (w & 0xFF00) == 0 || (w & 0xFF0000) == 0 || (w & 0xFF000000) == 0) return i + 1;
  }
  return count;
}

bool parse(const std::string& code, Module& m, std::string& error) {
  // 20 bytes are the five words of the header, which the loop below skips by starting at word 5.
  if (code.size() < 20 || code.size() % 4 != 0) return error = "not a SPIR-V module (size)", false;
  std::vector<uint32_t> words(code.size() / 4);
  // Copied rather than cast, since the bytes of a string need not be aligned for uint32_t. The
  // magic number then also settles the byte order: a module in the opposite order does not match
  // it.
  std::memcpy(words.data(), code.data(), code.size());
  if (words[0] != 0x07230203u) return error = "not a SPIR-V module (magic number)", false;
  for (size_t at = 5; at < words.size();) {
    // The high half of an instruction's first word is its length, that word included, and the low
    // half its opcode: 0x00040015 is OpTypeInt (21) with 4 words. A length of 0 would keep the
    // loop in place, and one past the end would read beyond the module.
    const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) return error = "malformed SPIR-V (instruction length)", false;
    const uint32_t* w = &words[at + 1];
    const size_t n = count - 1;
    switch (op) {
      case OpName:
        if (n >= 1) m.names[w[0]] = literalString(w + 1, n - 1);
        break;
      case OpMemberName:
        if (n >= 2) m.memberNames[w[0]][w[1]] = literalString(w + 2, n - 2);
        break;
      case OpEntryPoint:
        // The operands are execution model, function id, name and then the interface ids. For
        // "main" the name takes two words, so the ids begin at w[4].
        if (n >= 3 && literalString(w + 2, n - 2) == "main") {
          m.hasMain = true;
          m.executionModel = w[0];
          for (size_t i = 2 + stringWords(w + 2, n - 2); i < n; ++i) m.entryInterface.insert(w[i]);
        }
        break;
      case OpTypeBool: case OpTypeInt: case OpTypeFloat: case OpTypeVector: case OpTypeMatrix:
      case OpTypeImage: case OpTypeSampler: case OpTypeSampledImage: case OpTypeArray:
      case OpTypeRuntimeArray: case OpTypeStruct: case OpTypePointer:
        // A type has its own id first. Constants and variables, below, have their type first and
        // their id in w[1].
        if (n >= 1) m.types[w[0]] = Type{op, std::vector<uint32_t>(w + 1, w + n)};
        break;
      case OpConstant:
        if (n >= 3) m.constants[w[1]] = w[2];
        break;
      case OpVariable:
        if (n >= 3) m.variables.push_back({w[1], w[0], w[2]});
        break;
      case OpDecorate:
        // A decoration without a literal is stored as 0, so that has still finds it.
        if (n >= 2) m.decorations[w[0]].values[w[1]] = n >= 3 ? w[2] : 0;
        break;
      case OpMemberDecorate:
        if (n >= 3) m.memberDecorations[w[0]][w[1]].values[w[2]] = n >= 4 ? w[3] : 0;
        break;
      default:
        break;
    }
    at += count;
  }
  if (!m.hasMain) return error = "the module has no entry point \"main\"", false;
  return true;
}

const Type* typeOf(const Module& m, uint32_t id) {
  auto found = m.types.find(id);
  return found == m.types.end() ? nullptr : &found->second;
}

// The byte size of a type as laid out in a block; matrixStride comes from the member.
uint32_t typeSize(const Module& m, uint32_t id, uint32_t matrixStride, int depth = 0) {
  const Type* t = typeOf(m, id);
  // The depth limit ends the recursion on a type that contains itself.
  if (t == nullptr || depth > 16) return 0;
  switch (t->op) {
    case OpTypeBool: return 4;
    case OpTypeInt: case OpTypeFloat: return t->operands.empty() ? 0 : t->operands[0] / 8;
    case OpTypeVector: return t->operands.size() < 2 ? 0 : t->operands[1] * typeSize(m, t->operands[0], 0, depth + 1);
    // Columns times the distance between them in the block: a mat3 with stride 16 takes 48 bytes,
    // where tightly packed columns would give 36.
    case OpTypeMatrix:
      if (t->operands.size() < 2) return 0;
      return t->operands[1] * (matrixStride ? matrixStride : typeSize(m, t->operands[0], 0, depth + 1));
    case OpTypeArray: {
      if (t->operands.size() < 2) return 0;
      // The length operand is the id of a constant, not a number. A length that is no plain
      // OpConstant, such as a specialization constant, counts as 0.
      uint32_t length = m.constants.count(t->operands[1]) ? m.constants.at(t->operands[1]) : 0;
      auto d = m.decorations.find(id);
      // The stride includes the padding between elements: four floats with stride 16 take 64
      // bytes, not 16.
      uint32_t stride = d != m.decorations.end() && d->second.has(ArrayStride) ? d->second.get(ArrayStride)
                                                                                 : typeSize(m, t->operands[0], matrixStride, depth + 1);
      return length * stride;
    }
    case OpTypeStruct: {
      uint32_t end = 0;
      auto members = m.memberDecorations.find(id);
      for (uint32_t i = 0; i < t->operands.size(); ++i) {
        uint32_t offset = 0, stride = 0;
        if (members != m.memberDecorations.end() && members->second.count(i)) {
          offset = members->second.at(i).get(Offset);
          stride = members->second.at(i).get(MatrixStride);
        }
        // The furthest end of a member, not the sum of sizes, so gaps count and the order of
        // offsets does not matter.
        end = std::max(end, offset + typeSize(m, t->operands[i], stride, depth + 1));
      }
      return end;
    }
    default: return 0;
  }
}

// Peels the type from the outside in until a scalar is left; `continue` leaves the switch and
// takes the next level. An array of two mat4 gives arrayLengths {2}, columns 4, components 4 and
// baseType 0. A struct, or a type whose scalar is not reached within eight levels, gives false.
bool describeVariable(const Module& m, uint32_t typeId, SpirvVariable& v) {
  for (int depth = 0; depth < 8; ++depth) {
    const Type* t = typeOf(m, typeId);
    if (t == nullptr) return false;
    switch (t->op) {
      case OpTypeArray:
        if (t->operands.size() < 2 || !m.constants.count(t->operands[1])) return false;
        v.arrayLengths.push_back(m.constants.at(t->operands[1]));
        typeId = t->operands[0];
        continue;
      case OpTypeMatrix:
        v.columns = t->operands.size() >= 2 ? t->operands[1] : 1;
        typeId = t->operands[0];
        continue;
      case OpTypeVector:
        v.components = t->operands.size() >= 2 ? t->operands[1] : 1;
        typeId = t->operands[0];
        continue;
      case OpTypeFloat: v.baseType = 0; return true;
      // The second operand of an integer type is its signedness: signed gives 1, unsigned 2.
      case OpTypeInt: v.baseType = t->operands.size() >= 2 && t->operands[1] ? 1 : 2; return true;
      case OpTypeBool: v.baseType = 3; return true;
      default: return false;
    }
  }
  return false;
}

std::string nameOf(const Module& m, uint32_t id) {
  auto found = m.names.find(id);
  return found == m.names.end() ? std::string() : found->second;
}

}  // namespace

// When this returns false, `out` may hold what was read before the error.
bool reflectSpirv(const std::string& code, SpirvInterface& out, std::string& error) {
  out = SpirvInterface{};
  Module m;
  if (!parse(code, m, error)) return false;
  out.executionModel = m.executionModel;
  for (const Module::Variable& variable : m.variables) {
    const Type* pointer = typeOf(m, variable.pointerType);
    // A variable's declared type is a pointer; the type to describe is the one it points to, its
    // second operand.
    if (pointer == nullptr || pointer->op != OpTypePointer || pointer->operands.size() < 2)
      return error = "malformed SPIR-V (variable type)", false;
    const uint32_t pointee = pointer->operands[1];
    const Type* type = typeOf(m, pointee);
    // Adds an empty entry for a variable without decorations. The reference stays valid when the
    // lookups below add more, as std::map does not move its elements.
    const Decorations& decor = m.decorations[variable.id];
    switch (variable.storage) {
      case Input:
      case Output: {
        if (!m.entryInterface.count(variable.id) || decor.has(BuiltIn)) break;
        // gl_PerVertex and friends: blocks of built-ins.
        if (type && type->op == OpTypeStruct) {
          // The BuiltIn mark sits on the members of such a block and not on the variable, so the
          // first decorated member tells it from a block the shader declares itself.
          auto members = m.memberDecorations.find(pointee);
          if (members != m.memberDecorations.end() && !members->second.empty() && members->second.begin()->second.has(BuiltIn))
            break;
          return error = "a block of stage inputs or outputs cannot be described", false;
        }
        SpirvVariable v;
        v.name = nameOf(m, variable.id);
        if (!decor.has(Location)) return error = "the stage variable '" + v.name + "' has no location", false;
        v.location = decor.get(Location);
        if (!describeVariable(m, pointee, v)) return error = "the stage variable '" + v.name + "' has a type that cannot be described", false;
        (variable.storage == Input ? out.inputs : out.outputs).push_back(std::move(v));
        break;
      }
      case Uniform: {
        if (type == nullptr || type->op != OpTypeStruct) return error = "a uniform that is not a block", false;
        // Older SPIR-V declares a storage buffer in the Uniform class and marks its struct with
        // BufferBlock, so the storage class alone does not tell the two apart.
        if (m.decorations[pointee].has(BufferBlock)) return error = "storage buffers cannot be described", false;
        if (out.hasUniformBlock) return error = "more than one uniform block", false;
        out.hasUniformBlock = true;
        // The name is that of the struct, not of the variable that has the struct as its type.
        out.uniformBlock = {nameOf(m, pointee), decor.get(DescriptorSet), decor.get(Binding)};
        auto members = m.memberDecorations.find(pointee);
        uint32_t end = 0;
        for (uint32_t i = 0; i < type->operands.size(); ++i) {
          SpirvMember member;
          member.name = m.memberNames[pointee][i];
          uint32_t stride = 0;
          if (members != m.memberDecorations.end() && members->second.count(i)) {
            member.offset = members->second.at(i).get(Offset);
            stride = members->second.at(i).get(MatrixStride);
          }
          member.size = typeSize(m, type->operands[i], stride);
          end = std::max(end, member.offset + member.size);
          out.members.push_back(std::move(member));
        }
        // Rounded up to a multiple of 16: members that end at byte 68 give 80, and 64 stays 64.
        out.uniformSize = (end + 15) / 16 * 16;
        break;
      }
      case UniformConstant: {
        if (type == nullptr) return error = "malformed SPIR-V (resource type)", false;
        // Separate images and separate samplers share this storage class, so the type has to be
        // tested.
        if (type->op != OpTypeSampledImage)
          return error = "the resource '" + nameOf(m, variable.id) + "' is not a combined image sampler", false;
        out.samplers.push_back({nameOf(m, variable.id), decor.get(DescriptorSet), decor.get(Binding)});
        break;
      }
      case PushConstant: return error = "push constants cannot be described", false;
      case StorageBuffer: return error = "storage buffers cannot be described", false;
      default: break;
    }
  }
  return true;
}

}  // namespace qvpack
