#include "script/blob_walks.h"

#include <cstring>
#include <vector>

#include "physics/bodies.h"
#include "script/blob_fields.h"
#include "script/blob_list.h"
#include "script/blobs.h"
#include "script/builtin_chunk.h"
#include "script/protected_call.h"
#include "script/script_interrupt.h"
#include "script/stack_check.h"

// The rules every walk keeps, written here once:
//
// - The list walk (runActiveBlobs, Update, Draw) goes by index over the list as it was when
//   the walk began. A method may change the list (a call made in the scene, pause or slot
//   phase runs at once): a change made while a walk is in progress replaces the list by an
//   altered copy instead of altering it in place, and the walker skips the blobs that are
//   no longer active.
// - The tree walk (activation, deactivation) goes over a blob's attached children in list
//   order, each child with all below it before the next. Activation lists a blob before its
//   children and runs its Activated once they are all active; deactivation runs a blob's
//   Deactivated before its children are taken out. A Body enters or leaves the physics
//   space with the blob it is attached to, and that blob is its blob.
// - A callback never changes a tree while it is walked: a request (activate, deactivate,
//   attach, detach, setActiveBlobs) made while another request runs, by the Activated or
//   Deactivated it calls or by a Body's EndContact during a deactivation, is held until
//   that request has ended and then runs, in the order made (blob_requests.cpp). An
//   attached blob is then active exactly when its parent is, an active blob is listed once,
//   Activated and Deactivated alternate, and the last request wins, as when every request
//   is queued from Update.
// - Errors are warnings and the walk goes on: those of blob methods (the lookup included)
//   and those of the `depth` and `_CLASSNM` reads (blob_fields.h).

namespace qv {
namespace {

int callBlobMethodBody(lua_State* L) {  // (blob, name)
  lua_pushvalue(L, 2);
  if (lua_gettable(L, 1) == LUA_TNIL) return 0;
  lua_pushvalue(L, 1);
  lua_call(L, 1, 0);
  return 0;
}

// Pushes a copy of the blob's raw _ATTL (or nothing, returning false): children may be
// attached or detached while their activation runs, and the walk must not skip one.
bool pushChildren(lua_State* L, int blob) {
  lua_pushstring(L, "_ATTL");
  lua_rawget(L, blob);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  int children = lua_gettop(L);
  lua_newtable(L);
  for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) lua_rawseti(L, -2, i);
  lua_pop(L, 1);
  lua_remove(L, children);
  return true;
}

void forEachChild(lua_State* L, int blob, void (*visit)(lua_State*, int, int)) {
  QV_CHECK_STACK(L, 0);
  if (!pushChildren(L, blob)) return;
  int children = lua_gettop(L);
  for (lua_Integer i = 1; lua_rawgeti(L, children, i) != LUA_TNIL; ++i) {
    {
      QV_CHECK_STACK(L, 0);
      if (isBlobEntry(L, -1, "Attached list", i)) visit(L, lua_gettop(L), blob);
    }
    lua_pop(L, 1);
  }
  lua_settop(L, children - 1);  // the nil that ended the loop and the copy
}

int removeChildPhysics(lua_State* L) {  // (Body object)
  removeBlobPhysics(L, 1);
  return 0;
}

// The walk itself runs in Lua, so a method call is a call from Lua to Lua and the whole
// walk needs one protected call, not one per blob. When a method raises, the error is
// logged and the walk resumes after that blob; each walk makes its own walker, so a walk
// started inside a method keeps its own position. The walker checks a blob's flag only once
// the list has changed since the walk began (the change counter it shares with
// pushListForChange), since only then can a blob further on have been taken out; `seen`
// false reads no flag at all (a list being left, whose blobs all count).
constexpr const char* kWalkerChunk =
    "local marks<const> ,rawget<const> =...;"
    "return function() local at=0;"
    "return function(list,start,seen,key,fn) for i=start,#list do at=i;local b<const> =list[i];"
    "if marks[1]==seen or not seen or rawget(b,'_ACTQVE') then if fn then fn(b) else local f<const> =b[key];"
    "if f~=nil then f(b) end end end end end,"
    "function() return at end end";

// Keeps the count of walks in progress right whatever leaves the walk.
struct WalkGuard {
  WalkGuard() {
    ++blobState.walks;
    blobState.listShared = true;
  }
  ~WalkGuard() { --blobState.walks; }
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
};

// Walks the active list as it is now with the method named by the string at `key`, or,
// when `key` is 0, with the function at `function`.
void walkActiveBlobs(lua_State* L, int key, int function) {
  QV_CHECK_STACK(L, 0);
  if (blobState.owner != mainThreadOf(L) || blobState.walkerRef == LUA_NOREF) return;
  pushActiveBlobList(L);
  const int list = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, blobState.walkerRef);
  if (!callProtected(L, 0, 2)) {
    lua_settop(L, list - 1);
    return;
  }
  const int walker = list + 1, position = list + 2;
  WalkGuard guard;
  // While a scene switch (or the shutdown) takes the list out, a broadcast from a
  // Deactivated reaches every blob of that list, those that heard Deactivated already
  // included: their tables are whole, and among equal depths the list leaves newest first,
  // so the start blob, which saves everyone on quit, would otherwise leave last to nobody.
  // Nothing changes the list meanwhile: the requests the methods make are held.
  const bool everyBlob = blobState.listHoldsInactive;
  const lua_Integer changesAtStart = static_cast<lua_Integer>(blobState.listChanges);
  const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, list));
  lua_Integer start = 1;
  while (start <= count) {
    lua_pushvalue(L, walker);
    lua_pushvalue(L, list);
    lua_pushinteger(L, start);
    if (everyBlob)
      lua_pushboolean(L, 0);
    else
      lua_pushinteger(L, changesAtStart);
    if (key)
      lua_pushvalue(L, key);
    else
      lua_pushnil(L);
    if (function)
      lua_pushvalue(L, function);
    else
      lua_pushnil(L);
    if (callProtected(L, 5, 0)) break;
    if (scriptCallsCut()) break;  // the rest of the walk is cut with the step
    lua_pushvalue(L, position);
    // Protected too: after a method's error the reason is often memory running out, and
    // even this small call may need some (a call record the collector let go).
    if (!callProtected(L, 0, 1)) break;
    start = lua_tointeger(L, -1) + 1;
    lua_pop(L, 1);
  }
  lua_settop(L, list - 1);
}

// Activation and deactivation carry a blob's plain children along, and theirs in turn.
// The tree is walked with a work list of its own, not by native recursion, so a chain of
// attachments of any depth is walked: a Lua table that holds, per level, the blob and a
// copy of its attached list, and beside it the position of the next child per level.
// The order is that of walking each blob's children in list order, each child with all
// below it before the next: a blob is listed before its children, and its Activated runs
// once they are all active; its Deactivated runs before its children are taken out.
class AttachmentWalk {
 public:
  explicit AttachmentWalk(lua_State* L) : L_(L) {}

  // Enters the children of the blob at `blob`; false (nothing entered) when it has none.
  // The work table is made at the first blob with children, above the stack as found.
  bool enter(int blob) {
    if (!pushChildren(L_, blob)) return false;
    if (!work_) {
      lua_newtable(L_);
      lua_insert(L_, -2);
      work_ = lua_gettop(L_) - 1;
    }
    const lua_Integer level = static_cast<lua_Integer>(next_.size());
    lua_rawseti(L_, work_, 2 * level + 2);
    lua_pushvalue(L_, blob);
    lua_rawseti(L_, work_, 2 * level + 1);
    next_.push_back(1);
    return true;
  }

  bool done() const { return next_.empty(); }

  // Pushes the innermost level's blob and its next child (returning the child's position),
  // or, when that level has no more children, the blob and nil after leaving the level.
  lua_Integer pushNext() {
    const lua_Integer level = static_cast<lua_Integer>(next_.size()) - 1;
    lua_rawgeti(L_, work_, 2 * level + 1);
    lua_rawgeti(L_, work_, 2 * level + 2);
    const lua_Integer position = next_.back()++;
    if (lua_rawgeti(L_, -1, position) == LUA_TNIL) {
      next_.pop_back();
      lua_pushnil(L_);
      lua_rawseti(L_, work_, 2 * level + 1);
      lua_pushnil(L_);
      lua_rawseti(L_, work_, 2 * level + 2);
    }
    lua_remove(L_, -2);  // the copy of the attached list
    return position;
  }

  int work() const { return work_; }

 private:
  lua_State* L_;
  int work_ = 0;
  std::vector<lua_Integer> next_;
};

// Takes an active blob out: its Deactivated, then out of the list. False when it stays
// (it was not active, its Deactivated took it out itself, or it could not be unlisted).
bool takeOut(lua_State* L, int blob) {
  if (!blobIsActive(L, blob)) return false;  // not listed: nothing to take out
  callBlobMethod(L, blob, "Deactivated");
  if (!blobIsActive(L, blob)) return false;  // Deactivated took it out itself
  if (!unlistBlob(L, blob)) return false;
  setBlobActive(L, blob, false);
  return true;
}

}  // namespace

lua_CFunction blobMethodCaller() { return callBlobMethodBody; }

// Looks up method `name` with metamethods and calls it with the blob. The lookup is inside
// the protected call too: an "__index" function may raise, and an operation halfway
// through its list must not be left there.
void callBlobMethod(lua_State* L, int blob, const char* name) {
  struct Running {
    Running(Resource* script, const char* name) { blobState.runningMethods.push_back({script, name}); }
    ~Running() { blobState.runningMethods.pop_back(); }
  } running(blobScript(L, blob), name);
  lua_pushcfunction(L, callBlobMethodBody);
  lua_pushvalue(L, blob);
  lua_pushstring(L, name);
  callProtected(L, 2, 0);
}

void deactivateChild(lua_State* L, int child) {
  QV_CHECK_STACK(L, 0);
  if (isClassInstance(L, child)) {
    removeBlobPhysics(L, child);
    return;
  }
  lua_pushvalue(L, child);
  deactivateBlobNow(L);
  lua_pop(L, 1);
}

// Takes the Body children of a blob out of the physics space, each in protected mode so
// that one broken child does not keep the others in the space.
void deactivateClassChildren(lua_State* L, int blob) {
  forEachChild(L, blob, [](lua_State* state, int child, int) {
    if (!isClassInstance(state, child)) return;
    lua_pushcfunction(state, removeChildPhysics);
    lua_pushvalue(state, child);
    callProtected(state, 1, 0);
  });
}

void runActiveBlobMethod(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  walkActiveBlobs(L, lua_gettop(L), 0);
  lua_pop(L, 1);
}

void runActiveBlobFunction(lua_State* L, int functionIndex) {
  walkActiveBlobs(L, 0, lua_absindex(L, functionIndex));
}

void activateBlobNow(lua_State* L) {
  QV_CHECK_STACK(L, 0);
  const int root = lua_gettop(L);
  if (blobIsActive(L, root)) return;  // listed once, whoever asks again
  if (!listBlob(L, root)) return;
  setBlobActive(L, root, true);
  AttachmentWalk walk(L);
  if (!walk.enter(root)) callBlobMethod(L, root, "Activated");
  while (!walk.done()) {
    const lua_Integer position = walk.pushNext();
    const int parent = lua_gettop(L) - 1, child = parent + 1;
    if (lua_isnil(L, child)) {
      callBlobMethod(L, parent, "Activated");  // every child below it is active
    } else if (isBlobEntry(L, child, "Attached list", position)) {
      if (isClassInstance(L, child)) {
        addBlobPhysics(L, child, parent);
      } else if (!blobIsActive(L, child) && listBlob(L, child)) {
        setBlobActive(L, child, true);
        if (!walk.enter(child)) callBlobMethod(L, child, "Activated");
      }
    }
    lua_settop(L, walk.work());
  }
  lua_settop(L, root);
}

void deactivateBlobNow(lua_State* L) {
  QV_CHECK_STACK(L, 0);
  const int root = lua_gettop(L);
  if (!takeOut(L, root)) return;
  AttachmentWalk walk(L);
  walk.enter(root);
  while (!walk.done()) {
    const lua_Integer position = walk.pushNext();
    const int child = lua_gettop(L);
    if (!lua_isnil(L, child) && isBlobEntry(L, child, "Attached list", position)) {
      if (isClassInstance(L, child))
        removeBlobPhysics(L, child);
      else if (takeOut(L, child))
        walk.enter(child);
    }
    lua_settop(L, walk.work());
  }
  lua_settop(L, root);
}

void makeBlobWalker(lua_State* L) {
  lua_newtable(L);
  lua_pushvalue(L, -1);
  blobState.walkMarksRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_getglobal(L, "rawget");
  const int top = lua_gettop(L) - 2;
  runBuiltinChunk(L, kWalkerChunk, std::strlen(kWalkerChunk), "qveblob", 2, 1);
  if (lua_gettop(L) == top + 1) blobState.walkerRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
}

}  // namespace qv
