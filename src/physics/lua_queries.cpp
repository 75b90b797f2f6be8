/*
 * Answers ray and box queries from Lua and converts collision filters between Lua values and
 * Chipmunk's form. A query fills a Query on the C++ stack, brings moved bodies up to date, and
 * lets Chipmunk call back for each hit; the hit is then passed to the script's callback inside a
 * protected frame. Changes that had to wait are run after the query has ended. The filter
 * functions share one pair of converters, readFilterArg and pushFilter.
 */
#include "physics/lua_queries.h"

#include <cstdint>

#include "physics/bodies.h"
#include "physics/chipmunk_guard.h"
#include "physics/collide_filters.h"
#include "physics/lua_physics_common.h"
#include "physics/physics_space.h"
#include "physics/segment_query.h"
#include "script/lua_numbers.h"
#include "script/protected_call.h"

namespace qv {
namespace {

// With no categories and an empty mask this filter matches nothing, as Chipmunk needs a shared bit
// in both directions. The next one has every bit set and no group.
constexpr cpShapeFilter kNoFilter = {0, 0, 0};
constexpr cpShapeFilter kEveryFilter = {0, kAllCollideBits, kAllCollideBits};

// Goes through a 64-bit integer so that larger numbers wrap instead of overflowing: 4294967297
// gives 1.
uint32_t lowBits(double value) { return static_cast<uint32_t>(luaToInteger<int64_t>(value) & 0xffffffff); }

// A string is a text of collide types; anything else a number cut to its low 32 bits.
uint32_t readCollideMask(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return parseCollideTypes({text, length});
  }
  return lowBits(numberArg(L, index));
}

// A missing field gives 0, that is, no bits.
uint32_t fieldMask(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  const uint32_t mask = lua_isnil(L, -1) ? 0 : readCollideMask(L, -1);
  lua_pop(L, 1);
  return mask;
}

cpShape* shapeOfHandle(lua_State* L) { return static_cast<cpShape*>(checkPhysicsHandle(L, 1, "Shape")); }

// One query call: its arguments' stack places and whether it goes on.
struct Query {
  lua_State* L;
  // callback and extra are stack indices in L, the state of the running query function, not in the
  // protected frame of a hit.
  int callback;
  int extra;
  // Used by raycasts as the hit point when the fraction is 0.
  cpVect start;
  bool queryContinue = true;
  bool queryHit = false;
};

// Inside the protected frame of one hit: the callback at 1, extra at 2 and the hit value
// on the top. Calls callback(extra, value); a result that is not nil decides whether the
// query goes on. Errors are warnings and change nothing.
void callQueryCallback(Query& query, lua_State* L) {
  // The index is kept so that the last line can drop the hit value along with the result or
  // whatever a failed call left.
  const int value = lua_gettop(L);
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, value);
  if (callProtected(L, 2, 1)) {
    if (!lua_isnil(L, -1)) query.queryContinue = lua_toboolean(L, -1);
  }
  lua_settop(L, value - 1);
}

// Pushes the callback and extra as the protected frame's arguments 1 and 2.
void pushCallback(Query& query) {
  lua_pushvalue(query.L, query.callback);
  lua_pushvalue(query.L, query.extra);
}

// Takes the hit while the query goes on; false when it stops without a callback.
bool takeHit(Query& query) {
  // Hits may still arrive after the script has asked to stop; they are dropped here.
  if (!query.queryContinue) return false;
  query.queryHit = true;
  // Without a callback the answer is only whether something was hit, so the first hit settles it.
  if (lua_type(query.L, query.callback) != LUA_TFUNCTION) {
    query.queryContinue = false;
    return false;
  }
  return true;
}

// Carries one hit into the protected lambda. It lives on the stack of raycastHit, which waits for
// that lambda to finish.
struct RayHit {
  Query* query;
  cpShape* shape;
  cpVect point, normal;
  double alpha;
};

void raycastHit(cpShape* shape, cpVect point, cpVect normal, cpFloat alpha, void* data) {
  auto& query = *static_cast<Query*>(data);
  if (!takeHit(query)) return;
  // A fraction of 0 means the ray hits at its very start, so the start is reported in place of
  // Chipmunk's point.
  RayHit hit{&query, shape, alpha == 0.0 ? query.start : point, normal, alpha};
  // Chipmunk's frames are C and hold the space locked: no Lua error may pass them.
  pushCallback(query);
  runProtected(query.L, 2, 0, [&hit](lua_State* L) {
    // The result table is built inside the protected frame because creating it can itself raise an
    // error, for lack of memory for example.
    lua_createtable(L, 0, 4);
    pushShapeObject(L, hit.shape);
    lua_setfield(L, -2, "shape");
    pushVect(L, hit.point);
    lua_setfield(L, -2, "point");
    pushVect(L, hit.normal);
    lua_setfield(L, -2, "normal");
    lua_pushnumber(L, hit.alpha);
    lua_setfield(L, -2, "fraction");
    callQueryCallback(*hit.query, L);
    return 0;
  });
}

// Like raycastHit, but the callback gets the shape object itself, as a box hit has no point or
// normal.
void aabbCastHit(cpShape* shape, void* data) {
  auto& query = *static_cast<Query*>(data);
  if (!takeHit(query)) return;
  pushCallback(query);
  runProtected(query.L, 2, 0, [&query, shape](lua_State* L) {
    pushShapeObject(L, shape);
    callQueryCallback(query, L);
    return 0;
  });
}

// Before a query outside the step: moved bodies are found where they now are.
void prepareQuery() {
  // A locked space cannot be reindexed, so a query made from a step callback uses the index as it
  // stands.
  if (physicsSpaceLocked()) return;
  reindexMovedBodies(false);
  // Emptied after the reindex, so the same bodies are not handled again for the next query.
  physicsState.MovedBodies.clear();
}

}  // namespace

// Reads a filter from a number or a table. FILTER_ALL gives every bit; other numbers and values of
// other types match nothing. In a table each missing field counts as 0, so one with only
// collideType has an empty mask and matches nothing.
cpShapeFilter readFilterArg(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) == LUA_TNUMBER) return lua_tonumber(L, index) == kFilterAll ? kEveryFilter : kNoFilter;
  if (!lua_istable(L, index)) return kNoFilter;
  cpShapeFilter filter = kNoFilter;
  filter.categories = fieldMask(L, index, "collideType");
  filter.mask = fieldMask(L, index, "collideWith");
  lua_getfield(L, index, "collideName");
  if (!lua_isnil(L, -1)) filter.group = luaToInteger<uintptr_t>(numberArg(L, -1));
  lua_pop(L, 1);
  return filter;
}

// Counterpart of readFilterArg. The two filters with a constant are pushed as that number, so
// scripts can compare them with FILTER_ALL and FILTER_NONE; the rest become a table with the
// fields that readFilterArg reads.
void pushFilter(lua_State* L, const cpShapeFilter& filter) {
  if (filter.group == 0 && filter.categories == kAllCollideBits && filter.mask == kAllCollideBits) {
    lua_pushnumber(L, kFilterAll);
  } else if (filter.group == 0 && filter.categories == 0 && filter.mask == 0) {
    lua_pushnumber(L, kFilterNone);
  } else {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, static_cast<double>(filter.categories));
    lua_setfield(L, -2, "collideType");
    lua_pushnumber(L, static_cast<double>(filter.mask));
    lua_setfield(L, -2, "collideWith");
    lua_pushnumber(L, static_cast<double>(filter.group));
    lua_setfield(L, -2, "collideName");
  }
}

int luaMakeFilter(lua_State* L) {
  cpShapeFilter filter = kNoFilter;
  filter.categories = readCollideMask(L, 1);
  filter.mask = readCollideMask(L, 2);
  const int type = lua_type(L, 3);
  // The name counts only when exactly three arguments are given and it is a string or a number.
  if (lua_gettop(L) == 3 && (type == LUA_TSTRING || type == LUA_TNUMBER)) {
    // lua_tolstring turns a number into a string in place, so it works on a copy and the argument
    // keeps its type.
    lua_pushvalue(L, 3);
    size_t length = 0;
    const char* name = lua_tolstring(L, -1, &length);
    filter.group = collideGroupId({name, length});
    lua_pop(L, 1);
  }
  pushFilter(L, filter);
  return 1;
}

int luaWouldCollide(lua_State* L) {
  lua_pushboolean(L, filtersWouldCollide(readFilterArg(L, 1), readFilterArg(L, 2)));
  return 1;
}

int luaRaycast(lua_State* L) {
  // Missing trailing arguments become nil, so the callback at 5 and extra at 6 are valid indices.
  lua_settop(L, 6);
  const cpVect a = vectorArg(L, 1), b = vectorArg(L, 2);
  const double radius = numberArg(L, 3);
  const cpShapeFilter filter = readFilterArg(L, 4);
  Query query{L, 5, 6, a};
  // Without a space, or with a NaN or infinite input, no query runs and the result is false.
  if (physicsState.physicsSpace != nullptr && isFinite(a) && isFinite(b) && isFinite(radius)) {
    prepareQuery();
    spaceSegmentQuery(physicsState.physicsSpace, a, b, radius, filter, raycastHit, &query);
    // Has to follow the query, which holds the space locked while callbacks ask for changes.
    runDeferredChanges(L);
  }
  lua_pushboolean(L, query.queryHit);
  return 1;
}

int luaAabbCast(lua_State* L) {
  lua_settop(L, 7);
  // The arguments are left, bottom, right and top, in that order.
  const cpBB box = cpBBNew(numberArg(L, 1), numberArg(L, 2), numberArg(L, 3), numberArg(L, 4));
  const cpShapeFilter filter = readFilterArg(L, 5);
  Query query{L, 6, 7, cpvzero};
  // The two corners are packed as vectors only to test all four sides for finiteness.
  if (physicsState.physicsSpace != nullptr && isFinite(cpv(box.l, box.b)) && isFinite(cpv(box.r, box.t))) {
    prepareQuery();
    cpSpaceBBQuery(physicsState.physicsSpace, box, filter, aabbCastHit, &query);
    runDeferredChanges(L);
  }
  lua_pushboolean(L, query.queryHit);
  return 1;
}

int getShapeFilter(lua_State* L) {
  pushFilter(L, cpShapeGetFilter(shapeOfHandle(L)));
  return 1;
}

// Replaces the whole filter, group included; the setters below change one part each.
int setShapeFilter(lua_State* L) {
  cpShape* shape = shapeOfHandle(L);
  cpShapeSetFilter(shape, readFilterArg(L, 2));
  return 0;
}

// Replaces a part of the shape's filter and keeps the rest.
template <class Edit>
int editShapeFilter(lua_State* L, Edit edit) {
  cpShape* shape = shapeOfHandle(L);
  cpShapeFilter filter = cpShapeGetFilter(shape);
  edit(filter);
  cpShapeSetFilter(shape, filter);
  return 0;
}

int setShapeCollideType(lua_State* L) {
  return editShapeFilter(L, [L](cpShapeFilter& filter) { filter.categories = readCollideMask(L, 2); });
}

int setShapeCollideWith(lua_State* L) {
  return editShapeFilter(L, [L](cpShapeFilter& filter) { filter.mask = readCollideMask(L, 2); });
}

int setShapeCollideName(lua_State* L) {
  return editShapeFilter(L, [L](cpShapeFilter& filter) {
    // A string is turned into a group id, even one made of digits such as "5". Anything else is
    // read as a number and used as the group itself, cut to 32 bits; nil thus gives 0, which means
    // no group.
    if (lua_type(L, 2) == LUA_TSTRING) {
      size_t length = 0;
      const char* name = lua_tolstring(L, 2, &length);
      filter.group = collideGroupId({name, length});
    } else {
      filter.group = lowBits(numberArg(L, 2));
    }
  });
}

}  // namespace qv
