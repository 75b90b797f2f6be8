#pragma once
// The script line a Lua draw function was called from, for the warnings a draw gives deep
// inside the canvas, where no Lua state is at hand (an image slot left empty, a picture
// drawn under a material that reads no texture). Each draw function of the Lua API opens
// one for its length:
//
//   int luaDrawImage(lua_State* L) { LuaDrawCall call(L); ... }
//
// Opening one also says, once per material, when a draw into a canvas of the game's (in
// Setup or in a Draw), or any draw outside the frame's Draw methods, meets a built-in
// material that is still loading: its empty entry draws nothing, and a canvas pictured
// once keeps the gap. The frame's own picture is drawn again next frame: not said.

#include <string>

struct lua_State;

namespace qv {

class LuaDrawCall {
 public:
  explicit LuaDrawCall(lua_State* L);
  ~LuaDrawCall();
  LuaDrawCall(const LuaDrawCall&) = delete;
  LuaDrawCall& operator=(const LuaDrawCall&) = delete;

 private:
  lua_State* outer_;
};

// Set around the frame's Draw methods (game thread).
void setFramesDrawRunning(bool running);

// "[main]:12: drawImage: " of the Lua draw call running on this thread, "" outside one.
std::string drawCallPlace();

}  // namespace qv
