/*
 * Turns a SPIR-V module into a plain description of its interface: entry point stage, uniform
 * block, samplers, inputs and outputs. reflectSpirv checks the raw bytes, then drives a Reflection
 * object that owns the SPIRV-Cross handles: parse, select "main", list the resources, refuse what
 * cannot be described, and only then fill the result. The helpers share that object and report
 * failure the same way, by returning false with a reason in the caller's error string. Names are
 * copied into strings, since the library's own text goes away with the context.
 */
#include "graphics/spirv_interface.h"

#include <spirv_cross_c.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace qv {
namespace {

// One SPIRV-Cross context for one module, destroyed with the object (every handle the
// context gave goes with it). The library's own message, when it refused the module, is
// kept for the caller.
class Reflection {
 public:
  Reflection() {
    if (spvc_context_create(&context_) != SPVC_SUCCESS) context_ = nullptr;
    // The callback receives this object's address, so the object must stay where it was built;
    // that, and the single destroy of the context, is why copying is deleted.
    if (context_) spvc_context_set_error_callback(context_, &Reflection::keepMessage, this);
  }
  ~Reflection() {
    if (context_) spvc_context_destroy(context_);
  }
  Reflection(const Reflection&) = delete;
  Reflection& operator=(const Reflection&) = delete;

  // Parses the module and makes a reflecting compiler; false with the reason in `error`.
  bool open(const std::vector<SpvId>& words, std::string& error) {
    // A null context stops the chain before any library call. The compiler takes ownership of the
    // parsed module, and the NONE backend offers reflection without generating source.
    spvc_parsed_ir ir = nullptr;
    if (!context_ || spvc_context_parse_spirv(context_, words.data(), words.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(context_, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler_) !=
            SPVC_SUCCESS)
      return fail(error);
    return true;
  }
  // The resources of the selected entry point.
  bool readResources(std::string& error) {
    if (spvc_compiler_create_shader_resources(compiler_, &resources_) != SPVC_SUCCESS) return fail(error);
    return true;
  }

  spvc_compiler compiler() const { return compiler_; }

  // The resources of one type, as the context holds them (valid while it lives).
  std::span<const spvc_reflected_resource> list(spvc_resource_type type) const {
    // A failed query and an absent list both come back as an empty span, so callers can loop
    // without a check.
    const spvc_reflected_resource* items = nullptr;
    size_t count = 0;
    if (spvc_resources_get_resource_list_for_type(resources_, type, &items, &count) != SPVC_SUCCESS || !items) return {};
    return {items, count};
  }

  // Gives 0 for a decoration that is not there; where 0 and absent must be told apart, ask has()
  // first.
  unsigned decoration(SpvId id, SpvDecoration which) const { return spvc_compiler_get_decoration(compiler_, id, which); }
  bool has(SpvId id, SpvDecoration which) const { return spvc_compiler_has_decoration(compiler_, id, which); }
  spvc_type type(spvc_type_id id) const { return spvc_compiler_get_type_handle(compiler_, id); }

 private:
  // Returns false so that callers can return its result directly. The message is whatever
  // keepMessage stored last, or "not readable" when the library gave none.
  bool fail(std::string& error) const {
    error = "malformed SPIR-V (" + (message_.empty() ? std::string("not readable") : message_) + ")";
    return false;
  }
  static void keepMessage(void* self, const char* message) {
    if (message) static_cast<Reflection*>(self)->message_ = message;
  }

  spvc_context context_ = nullptr;
  spvc_compiler compiler_ = nullptr;
  spvc_resources resources_ = nullptr;
  std::string message_;
};

// SPIRV-Cross's names, which may be missing.
std::string text(const char* name) { return name ? name : ""; }

// The entry point "main" selected; false when the module has none.
bool selectMain(const Reflection& r, uint32_t& executionModel) {
  // One module can hold several entry points named "main" for different stages, so the execution
  // model is passed along with the name. The first "main" in the list wins.
  const spvc_entry_point* points = nullptr;
  size_t count = 0;
  if (spvc_compiler_get_entry_points(r.compiler(), &points, &count) != SPVC_SUCCESS) return false;
  for (size_t i = 0; i < count; ++i)
    if (text(points[i].name) == "main") {
      executionModel = uint32_t(points[i].execution_model);
      return spvc_compiler_set_entry_point(r.compiler(), "main", points[i].execution_model) == SPVC_SUCCESS;
    }
  return false;
}

// A stage variable's shape: its array lengths outermost first (SPIRV-Cross lists them
// innermost first), its matrix columns, vector components and base type.
bool describeVariable(const Reflection& r, spvc_type_id typeId, SpirvVariable& v) {
  spvc_type type = r.type(typeId);
  // Counts down to turn the order round: for a[2][3] the library lists 3 then 2, and the loop
  // stores 2, then 3. The test runs before the decrement takes effect in the body, so an unsigned
  // index ends at 0 and a non-array skips the loop.
  for (unsigned d = spvc_type_get_num_array_dimensions(type); d-- > 0;) {
    // A length set by a specialization constant is not a literal: the library would return the
    // constant's id in place of a length.
    if (!spvc_type_array_dimension_is_literal(type, d)) return false;
    v.arrayLengths.push_back(spvc_type_get_array_dimension(type, d));
  }
  // A vec3 gives 1 column and 3 components, a mat4 gives 4 and 4.
  v.columns = spvc_type_get_columns(type);
  v.components = spvc_type_get_vector_size(type);
  // The codes are 0 for floating point, 1 for signed, 2 for unsigned and 3 for boolean. Bit width
  // is dropped, so a half and a double both become 0.
  switch (spvc_type_get_basetype(type)) {
    case SPVC_BASETYPE_FP16: case SPVC_BASETYPE_FP32: case SPVC_BASETYPE_FP64:
      v.baseType = 0;
      return true;
    case SPVC_BASETYPE_INT8: case SPVC_BASETYPE_INT16: case SPVC_BASETYPE_INT32: case SPVC_BASETYPE_INT64:
      v.baseType = 1;
      return true;
    case SPVC_BASETYPE_UINT8: case SPVC_BASETYPE_UINT16: case SPVC_BASETYPE_UINT32: case SPVC_BASETYPE_UINT64:
      v.baseType = 2;
      return true;
    case SPVC_BASETYPE_BOOLEAN:
      v.baseType = 3;
      return true;
    default:
      return false;  // structs (blocks of inputs or outputs) and everything else
  }
}

bool readStageVariables(const Reflection& r, spvc_resource_type kind, std::vector<SpirvVariable>& out,
                        std::string& error) {
  // Built-ins such as gl_Position do not turn up here, because SPIRV-Cross lists them apart from
  // the ordinary stage variables.
  for (const spvc_reflected_resource& resource : r.list(kind)) {
    SpirvVariable v;
    v.name = text(resource.name);
    // Tested before the location, since a block may carry locations on its members only and would
    // otherwise be refused with a misleading reason. The comma in these returns assigns the error
    // first and then yields false.
    if (spvc_type_get_basetype(r.type(resource.type_id)) == SPVC_BASETYPE_STRUCT)
      return error = "a block of stage inputs or outputs cannot be described", false;
    // Without this test a variable lacking a location would be described as sitting at location 0.
    if (!r.has(resource.id, SpvDecorationLocation))
      return error = "the stage variable '" + v.name + "' has no location", false;
    v.location = r.decoration(resource.id, SpvDecorationLocation);
    if (!describeVariable(r, resource.type_id, v))
      return error = "the stage variable '" + v.name + "' has a type that cannot be described", false;
    out.push_back(std::move(v));
  }
  return true;
}

bool readUniformBlock(const Reflection& r, SpirvInterface& out, std::string& error) {
  const std::span<const spvc_reflected_resource> blocks = r.list(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
  // Having no block is valid: hasUniformBlock and the size keep their initial values.
  if (blocks.empty()) return true;
  if (blocks.size() > 1) return error = "more than one uniform block", false;
  const spvc_reflected_resource& block = blocks.front();
  out.hasUniformBlock = true;
  // The name is taken from the block's type, not from the variable declared with it; set and
  // binding are decorations of the variable, hence the different ids.
  out.uniformBlock = {text(spvc_compiler_get_name(r.compiler(), block.base_type_id)),
                      r.decoration(block.id, SpvDecorationDescriptorSet), r.decoration(block.id, SpvDecorationBinding)};
  spvc_type type = r.type(block.base_type_id);
  uint32_t end = 0;
  for (unsigned i = 0; i < spvc_type_get_num_member_types(type); ++i) {
    SpirvMember member;
    member.name = text(spvc_compiler_get_member_name(r.compiler(), block.base_type_id, i));
    unsigned offset = 0;
    size_t size = 0;
    // The size limit keeps the narrowing to 32 bits below from losing bits.
    if (spvc_compiler_type_struct_member_offset(r.compiler(), type, i, &offset) != SPVC_SUCCESS ||
        spvc_compiler_get_declared_struct_member_size(r.compiler(), type, i, &size) != SPVC_SUCCESS || size > 0xFFFFFFFFu)
      return error = "the uniform member '" + member.name + "' cannot be described", false;
    member.offset = offset;
    member.size = uint32_t(size);
    // Members need not be declared in offset order, so the furthest end is tracked instead of
    // taking the last member's.
    end = std::max(end, member.offset + member.size);
    out.members.push_back(std::move(member));
  }
  // Rounded up to a multiple of 16: a mat4 at 0 and a float at 64 end at 68, which gives 80.
  out.uniformSize = (end + 15) / 16 * 16;
  return true;
}

// Every kind of resource a shader file cannot describe, with the reason; `named` ones
// begin with the resource's name.
struct Unsupported {
  spvc_resource_type kind;
  bool named;
  const char* reason;
};
constexpr Unsupported unsupported[] = {
    {SPVC_RESOURCE_TYPE_STORAGE_BUFFER, false, "storage buffers cannot be described"},
    {SPVC_RESOURCE_TYPE_PUSH_CONSTANT, false, "push constants cannot be described"},
    {SPVC_RESOURCE_TYPE_SUBPASS_INPUT, false, "subpass inputs cannot be described"},
    {SPVC_RESOURCE_TYPE_STORAGE_IMAGE, false, "storage images cannot be described"},
    {SPVC_RESOURCE_TYPE_ATOMIC_COUNTER, false, "atomic counters cannot be described"},
    {SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, true, "is not a combined image sampler"},
    {SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, true, "is not a combined image sampler"},
    {SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE, false, "acceleration structures cannot be described"},
    {SPVC_RESOURCE_TYPE_SHADER_RECORD_BUFFER, false, "shader record buffers cannot be described"},
};

bool refuseUnsupported(const Reflection& r, std::string& error) {
  // Stops at the first kind found, so the table's order decides which reason is reported when a
  // module has several.
  for (const Unsupported& u : unsupported) {
    const std::span<const spvc_reflected_resource> found = r.list(u.kind);
    if (found.empty()) continue;
    error = u.named ? "the resource '" + text(found.front().name) + "' " + u.reason : std::string(u.reason);
    return false;
  }
  return true;
}

bool readSamplers(const Reflection& r, SpirvInterface& out, std::string& error) {
  for (const spvc_reflected_resource& resource : r.list(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
    const std::string name = text(resource.name);
    // One slot per image: an array of samplers has no slot of its own for each element.
    if (spvc_type_get_num_array_dimensions(r.type(resource.type_id)) != 0)
      return error = "the resource '" + name + "' is not a combined image sampler", false;
    // Samplers keep the order of the library's list, which need not be binding order; the binding
    // is stored with each one.
    out.samplers.push_back(
        {name, r.decoration(resource.id, SpvDecorationDescriptorSet), r.decoration(resource.id, SpvDecorationBinding)});
  }
  return true;
}

}  // namespace

bool reflectSpirv(const std::string& code, SpirvInterface& out, std::string& error) {
  out = SpirvInterface{};
  // A SPIR-V header alone is five words, so fewer than 20 bytes cannot be a module.
  if (code.size() < 20 || code.size() % 4 != 0) return error = "not a SPIR-V module (size)", false;
  std::vector<SpvId> words(code.size() / 4);
  // Copied into words because the string's bytes carry no alignment promise for 32-bit reads.
  std::memcpy(words.data(), code.data(), code.size());
  if (words[0] != 0x07230203u) return error = "not a SPIR-V module (magic number)", false;
  Reflection r;
  if (!r.open(words, error)) return false;
  // Must come before readResources, whose lists depend on the entry point selected.
  if (!selectMain(r, out.executionModel)) return error = "the module has no entry point \"main\"", false;
  // The order matters: readResources fills the lists the other steps read. The first failure ends
  // the chain and leaves its reason in error, while out may already be partly filled.
  return r.readResources(error) && refuseUnsupported(r, error) && readUniformBlock(r, out, error) && readSamplers(r, out, error) &&
         readStageVariables(r, SPVC_RESOURCE_TYPE_STAGE_INPUT, out.inputs, error) &&
         readStageVariables(r, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, out.outputs, error);
}

}  // namespace qv
