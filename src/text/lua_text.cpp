#include "text/lua_text.h"

#include <cstring>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/lua_draw_call.h"
#include "graphics/lua_instance_count.h"
#include "resources/lua_resources.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"
#include "script/class_system.h"
#include "script/handles.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"
#include "script/script_place.h"
#include "text/text_objects.h"

namespace qv {
namespace {

constexpr const char* textTypeName = "Text";

// The Text of the handle at `index`: argument 1 itself or its V_. Only a "Text" handle
// will do, and a handle whose Text was freed (its pointer nulled by the finaliser) is
// refused too.
Text* checkText(lua_State* L, int index) {
  auto* text = static_cast<Text*>(checkHandleOrValue(L, index, textTypeName, 1));
  if (text == nullptr) raiseScriptError(L, "invalid Text");
  return text;
}

// The Text of argument 1: its field V_ when it is a table, else the value itself.
Text* findTextArg(lua_State* L) {
  if (lua_istable(L, 1)) {
    if (!getTableField(L, "V_", 2, 1)) lua_pushnil(L);
  } else {
    lua_pushvalue(L, 1);
  }
  Text* text = checkText(L, -1);
  lua_pop(L, 1);
  return text;
}

double checkNumber(lua_State* L, int index) {
  int isNumber = 0;
  double value = lua_tonumberx(L, index, &isNumber);
  if (!isNumber) raiseTypeError(L, index, luaL_typename(L, index), "number");
  return value;
}

// A string argument: numbers are converted, nil is the empty string.
std::string_view stringArg(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return {};
  if (!lua_isstring(L, index)) raiseTypeError(L, index, luaL_typename(L, index), "string");
  size_t length = 0;
  const char* bytes = lua_tolstring(L, index, &length);
  return {bytes, length};
}

// Properties: getters get the handle, setters the handle and the value.

int getFont(lua_State* L) {
  pushUncountedResourceHandle(L, checkText(L, 1)->font, "Font");
  return 1;
}
int setFont(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextFont(*text, static_cast<Resource*>(checkHandleOrValue(L, 2, "Font")));
  return 0;
}

int getStr(lua_State* L) {
  const std::string& str = checkText(L, 1)->str;
  lua_pushlstring(L, str.data(), str.size());
  return 1;
}
int setStr(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextString(*text, stringArg(L, 2));
  return 0;
}

int getSize(lua_State* L) {
  lua_pushnumber(L, checkText(L, 1)->size);
  return 1;
}
int setSize(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextSize(*text, checkNumber(L, 2));
  return 0;
}

int getAngle(lua_State* L) {
  lua_pushnumber(L, checkText(L, 1)->angle);
  return 1;
}
int setAngle(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextLayoutNumber(*text, text->angle, checkNumber(L, 2));
  return 0;
}

int getOffset(lua_State* L) {
  Text* text = checkText(L, 1);
  pushVector(L, text->offset[0], text->offset[1], 0);
  return 1;
}
int setOffset(lua_State* L) {
  Text* text = checkText(L, 1);
  double x = 0, y = 0;
  if (lua_istable(L, 2)) readVectorArg(L, 2, &x, &y);
  setTextOffset(*text, x, y);
  return 0;
}

int getSpacing(lua_State* L) {
  lua_pushnumber(L, checkText(L, 1)->spacing);
  return 1;
}
int setSpacing(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextLayoutNumber(*text, text->spacing, checkNumber(L, 2));
  return 0;
}

int getMipmap(lua_State* L) {
  lua_pushboolean(L, checkText(L, 1)->mipmap);
  return 1;
}
int setMipmap(lua_State* L) {
  Text* text = checkText(L, 1);
  setTextMipmap(*text, lua_toboolean(L, 2));
  return 0;
}

// The measured sides: measured first when the font is loaded.
template <int32_t TextBox::*side>
int getMeasured(lua_State* L) {
  Text* text = checkText(L, 1);
  measureText(*text);
  lua_pushnumber(L, text->bounds.*side);
  return 1;
}

int finalizeText(lua_State* L) {
  ObjectHandle* handle = toHandle(L, 1);
  if (handle == nullptr || handle->typeName == nullptr || std::strcmp(handle->typeName, textTypeName) != 0)
    return 0;
  freeTextRecord(static_cast<Text*>(handle->pointer));
  handle->pointer = nullptr;  // anything still holding the handle finds no Text
  return 0;
}

// Globals.

int luaMakeText(lua_State* L) {
  auto* font = static_cast<Resource*>(checkHandleArg(L, "Font"));
  const std::string_view str = stringArg(L, 2);
  const bool withShell = lua_gettop(L) >= 3;
  // The shell is checked before the record exists: a refused shell leaves nothing to free.
  if (withShell && lua_getmetatable(L, 3)) raiseScriptError(L, "invalid class shell");
  // The userdata first, so a memory error leaves no record behind.
  ObjectHandle* handle = newHandle(L, textTypeName, nullptr);
  Text* text = makeTextRecord(font, str);
  if (text == nullptr) {
    logError("OOM");
    return 0;
  }
  handle->pointer = text;
  newClassInstance(L, textTypeName, withShell ? 3 : 0);
  return 1;
}

// What the bake of this call found wrong, logged at the script's place.
void logBakeNotice(lua_State* L, Text& text) {
  if (!text.bake || text.bake->notice.empty()) return;
  logWarning(scriptErrorPrefix(L) + text.bake->notice);
  text.bake->notice.clear();
}

int luaDrawText(lua_State* L) {
  LuaDrawCall call(L);
  Text* text = findTextArg(L);
  drawTextNow(currentCanvas, *text, 1);
  logBakeNotice(L, *text);
  return 0;
}

int luaDrawTextMany(lua_State* L) {
  LuaDrawCall call(L);
  const double n = lua_tonumber(L, 2);
  Text* text = findTextArg(L);
  if (instanceCountFits(L, n)) drawTextNow(currentCanvas, *text, luaToInteger<uint32_t>(n));
  logBakeNotice(L, *text);
  return 0;
}

int luaDrawTextAt(lua_State* L) {
  LuaDrawCall call(L);
  // The Text is found before the matrix level is pushed: a wrong argument raises
  // without leaving a level behind.
  Text* text = findTextArg(L);
  const double x = lua_tonumber(L, 2), y = lua_tonumber(L, 3);
  Canvas* canvas = currentCanvas;
  if (canvas == nullptr) return 0;
  pushMatrixLevel(*canvas);
  translateTopMatrix(*canvas, x, y);
  drawTextNow(canvas, *text, 1);
  popMatrixLevel(*canvas);
  logBakeNotice(L, *text);
  return 0;
}

int luaBakeText(lua_State* L) {
  Text* text = findTextArg(L);
  bakeTextNow(*text);
  logBakeNotice(L, *text);
  return 0;
}

int luaWrapText(lua_State* L) {
  unwrapObject(L);
  Text* text = checkText(L, -1);
  wrapTextToWidth(*text, lua_tonumber(L, 2));
  return 0;
}

constexpr LuaGlobal textGlobals[] = {
    {"drawText", luaDrawText},
    {"drawTextAt", luaDrawTextAt},
    {"drawTextMany", luaDrawTextMany},
    {"wrapText", luaWrapText},
    {"bakeText", luaBakeText},
    {"makeText", luaMakeText},
};

}  // namespace

void registerTextApi(lua_State* L) {
  if (!registerLuaGlobals(L, textGlobals)) return;
  ClassDescriptor text;
  text.name = textTypeName;
  addClassProperty(text, "font", getFont, setFont);
  addClassProperty(text, "str", getStr, setStr);
  addClassProperty(text, "size", getSize, setSize);
  addClassProperty(text, "angle", getAngle, setAngle);
  addClassProperty(text, "offset", getOffset, setOffset);
  addClassProperty(text, "spacing", getSpacing, setSpacing);
  addClassProperty(text, "mipmap", getMipmap, setMipmap);
  addClassProperty(text, "width", getMeasured<&TextBox::right>, nullptr);
  addClassProperty(text, "height", getMeasured<&TextBox::top>, nullptr);
  addClassProperty(text, "left", getMeasured<&TextBox::left>, nullptr);
  addClassProperty(text, "bottom", getMeasured<&TextBox::bottom>, nullptr);
  addClassMethodAlias(text, "Draw", "drawText");
  addClassMethodAlias(text, "Bake", "bakeText");
  addClassMethodAlias(text, "Wrap", "wrapText");
  text.finaliser = finalizeText;
  buildClassMetatable(text, L);
  destroyClassDescriptor(text);
}

}  // namespace qv
