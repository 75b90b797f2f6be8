/*
 * Gives Lua scripts control of the drawing state kept on the current canvas: its stacks of
 * matrices, scissor rectangles, materials and samplers. The functions read their arguments from
 * the Lua stack and change the canvas that currentCanvas points to; without one the state is left
 * alone. A sampler comes from getSampler as a handle, which pushSampler or setSampler then puts on
 * the stack. The tables at the end pair the script names with the functions.
 */
#include "graphics/lua_draw_stacks.h"

#include <mutex>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_math.h"
#include "graphics/draw_state.h"
#include "graphics/materials.h"
#include "graphics/vulkan/sampler_cache.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/lua_numbers.h"

namespace qv {
namespace {

// A missing or non-numeric argument reads as 0, so translateMatrix(5) moves by (5, 0).
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// ---- matrix ----

int luaPushMatrix(lua_State*) {
  if (currentCanvas) pushMatrixLevel(*currentCanvas);
  return 0;
}
int luaPopMatrix(lua_State*) {
  if (currentCanvas) popMatrixLevel(*currentCanvas);
  return 0;
}
int luaTranslateMatrix(lua_State* L) {
  if (currentCanvas) translateTopMatrix(*currentCanvas, number(L, 1), number(L, 2));
  return 0;
}
// The edit is a template parameter, so each instantiation is a plain function Lua can call.
// matrixChanged has to follow the edit, because topMatrix hands out the matrix itself.
template <void (*change)(DrawMatrix&, double, double)>
int changeTopMatrix(lua_State* L) {
  if (currentCanvas) {
    change(topMatrix(*currentCanvas), number(L, 1), number(L, 2));
    matrixChanged(*currentCanvas);
  }
  return 0;
}
int luaRotateMatrix(lua_State* L) {
  if (currentCanvas) {
    rotateMatrixLevel(topMatrix(*currentCanvas), number(L, 1));
    matrixChanged(*currentCanvas);
  }
  return 0;
}
int luaGetMatrix(lua_State* L) {
  const DrawMatrix m = currentCanvas ? topMatrix(*currentCanvas) : identityMatrix();
  const double* parts[4] = {m.right, m.up, m.forward, m.translation};
  lua_createtable(L, 12, 0);
  // i / 3 picks the vector and i % 3 its component: i = 7 reads forward[1] and lands at Lua index
  // 8.
  for (int i = 0; i < 12; ++i) {
    lua_pushnumber(L, parts[i / 3][i % 3]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}
int luaGetMatrixRight(lua_State* L) {
  const DrawMatrix m = currentCanvas ? topMatrix(*currentCanvas) : identityMatrix();
  for (double v : m.right) lua_pushnumber(L, v);
  return 3;
}

// ---- scissors ----

int luaPushScissors(lua_State* L) {
  if (!currentCanvas) return 0;
  ScissorRect rect;
  rect.x = luaToInteger<int32_t>(number(L, 1));
  rect.y = luaToInteger<int32_t>(number(L, 2));
  // Widths are taken modulo 2^32, as unsigned values.
  rect.width = uint32_t(luaToInteger<int64_t>(number(L, 3)));
  // The step through 64 bits keeps the low 32 bits of a negative value: -1 becomes 4294967295.
  rect.height = uint32_t(luaToInteger<int64_t>(number(L, 4)));
  pushScissorRect(*currentCanvas, rect);
  return 0;
}
int luaPopScissors(lua_State*) {
  if (currentCanvas) popScissorRect(*currentCanvas);
  return 0;
}

// ---- materials ----

// The loaded material of the handle, with its frame's uses taken; null otherwise.
void setMaterialEntry(lua_State* L, bool push) {
  // The argument is checked before the canvas, so a wrong one is caught even when nothing is being
  // drawn to.
  auto* record = checkHandleArg<Resource>(L, "Material");
  if (!currentCanvas) return;
  Canvas& canvas = *currentCanvas;
  // A push adds an empty entry first, so the shared code below fills the new top and leaves the
  // caller's entry as it was.
  if (push) canvas.materialStack.push_back(nullptr);
  // Held to the end of the function, so loadedData is read and put on the stack under one lock.
  std::lock_guard lock(record->mutex);
  auto* material = static_cast<Material*>(record->loadedData);
  setTopMaterial(canvas, material);
  // A built-in material still loading is remembered for the draws that meet its entry.
  const std::size_t depth = canvas.materialStack.size();
  std::string builtin;
  if (material == nullptr && !(builtin = builtinMaterialShortName(record->canonicalName)).empty()) {
    canvas.loadingMaterial = std::move(builtin);
    // The depth ties the note to one entry. Noted at depth 3, it survives a push to depth 4 of a
    // loaded material and counts again after the pop; setting a loaded material at depth 3 clears
    // it. A deeper built-in that is still loading replaces it.
    canvas.loadingMaterialDepth = depth;
  } else if (canvas.loadingMaterialDepth == depth) {
    canvas.loadingMaterialDepth = 0;
  }
}
int luaPushMaterial(lua_State* L) {
  setMaterialEntry(L, true);
  return 0;
}
int luaSetMaterial(lua_State* L) {
  setMaterialEntry(L, false);
  return 0;
}
int luaPopMaterial(lua_State*) {
  // The last entry stays, so an extra pop leaves the bottom material in place.
  if (currentCanvas && currentCanvas->materialStack.size() > 1) currentCanvas->materialStack.pop_back();
  return 0;
}

// ---- samplers ----

bool truthField(lua_State* L, const char* name) {
  if (!getTableField(L, name, std::char_traits<char>::length(name), 1)) return false;
  const bool on = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return on;
}

int luaGetSampler(lua_State* L) {
  SamplerKey key = defaultSamplerKey();
  if (lua_istable(L, 1)) {
    // Given a table, these three flags lose their defaults: an absent one becomes false. An absent
    // anisotropy keeps its default.
    key.filter = truthField(L, "filter");
    key.wrap = truthField(L, "wrap");
    key.clamp = truthField(L, "clamp");
    if (getTableField(L, "anisotropy", 10, 1)) {
      key.anisotropy = float(lua_tonumberx(L, -1, nullptr));
      lua_pop(L, 1);
    }
  }
  VkSampler sampler = acquireSampler(key);
  if (!newHandle(L, "Sampler", sampler)) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    return 0;
  }
  return 1;
}

int setSamplerEntry(lua_State* L, bool push) {
  auto sampler = static_cast<VkSampler>(checkHandleArg(L, "Sampler"));
  if (!currentCanvas) return 0;
  std::vector<VkSampler>& stack = currentCanvas->samplerStack;
  // Setting on an empty stack pushes instead, since back() needs an entry.
  if (push || stack.empty()) stack.push_back(sampler);
  else stack.back() = sampler;
  return 0;
}
int luaPushSampler(lua_State* L) { return setSamplerEntry(L, true); }
int luaSetSampler(lua_State* L) { return setSamplerEntry(L, false); }
int luaPopSampler(lua_State*) {
  if (currentCanvas && currentCanvas->samplerStack.size() > 1) currentCanvas->samplerStack.pop_back();
  return 0;
}

}  // namespace

// The sizes of these tables are written out, so a new row needs the number raised with it.
const LuaGlobal matrixGlobals[8] = {
    {"pushMatrix", luaPushMatrix},
    {"popMatrix", luaPopMatrix},
    {"translateMatrix", luaTranslateMatrix},
    {"scaleMatrix", changeTopMatrix<scaleMatrixLevel<DrawMatrix>>},
    {"shearMatrix", changeTopMatrix<shearMatrixLevel<DrawMatrix>>},
    {"rotateMatrix", luaRotateMatrix},
    {"getMatrix", luaGetMatrix},
    {"getMatrixRight", luaGetMatrixRight},
};

const LuaGlobal scissorGlobals[2] = {
    {"pushScissors", luaPushScissors},
    {"popScissors", luaPopScissors},
};

const LuaGlobal materialStackGlobals[3] = {
    {"pushMaterial", luaPushMaterial},
    {"setMaterial", luaSetMaterial},
    {"popMaterial", luaPopMaterial},
};

const LuaGlobal samplerGlobals[4] = {
    {"getSampler", luaGetSampler},
    {"pushSampler", luaPushSampler},
    {"setSampler", luaSetSampler},
    {"popSampler", luaPopSampler},
};

}  // namespace qv
