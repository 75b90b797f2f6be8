/*
 * Compiles a Lua chunk and runs it, logging a failure instead of raising it.
 */
#include "script/builtin_chunk.h"

#include <string>

#include "script/protected_call.h"

namespace qv {

void runBuiltinChunk(lua_State* L, const char* text, size_t length, std::string_view name,
                     int nargs, int nresults, const char* mode) {
  std::string chunkName = "=[";
  chunkName.append(name);
  chunkName += ']';
  if (luaL_loadbufferx(L, text, length, chunkName.c_str(), mode) != LUA_OK) {
    logLuaError(L);
    return;
  }
  // The call needs the function below its arguments: with two, it moves from -1 to -3.
  if (nargs != 0) lua_insert(L, -nargs - 1);
  callProtected(L, nargs, nresults);
}

}  // namespace qv
