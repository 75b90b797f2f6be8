/*
 * Brings the physics API into a Lua state at start-up. registerPhysicsApi makes the space,
 * attaches the contact handler, adds the step hook and then walks a table that names each global
 * function, constant and class. The table's order is the registration order, which the classes
 * rely on. The file also holds the helper with which bindings queue a function together with their
 * own arguments.
 */
#include "physics/lua_physics.h"

#include <iterator>

#include "core/frame_hooks.h"
#include "physics/contacts.h"
#include "physics/links.h"
#include "physics/lua_bodies.h"
#include "physics/lua_contacts.h"
#include "physics/lua_debug_lines.h"
#include "physics/lua_links.h"
#include "physics/lua_queries.h"
#include "physics/lua_physics_common.h"
#include "physics/lua_shapes.h"
#include "physics/physics_space.h"
#include "physics/shapes.h"
#include "script/call_queue.h"
#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv {

void queueWithAllArguments(lua_State* L, lua_CFunction body) {
  const int count = lua_gettop(L);
  // A copy of every argument: more than the room Lua promises a native function.
  luaL_checkstack(L, count + 1, "too many arguments");
  // Positive indices count from the bottom, so the pushes do not shift the arguments still to be
  // copied.
  for (int i = 1; i <= count; ++i) lua_pushvalue(L, i);
  // The function goes on top of its arguments, unlike lua_pcall, which wants it below them.
  lua_pushcfunction(L, body);
  queueCall(L, CALL_PHASE_BLOBS, count);
  // Whatever queueCall leaves above the arguments is dropped, so the caller finds its own stack
  // unchanged.
  lua_settop(L, count);
}

namespace {

// One entry of the physics surface: a global function, a constant or a class, in the
// order they are registered (a class's method aliases read globals registered before it).
struct PhysicsEntry {
  const char* name;
  lua_CFunction function = nullptr;
  // Function is the default, so an entry with just a name and a function is complete.
  enum Kind { Function, Integer, Float, Class } kind = Function;
  // Holds both number kinds. Integer entries are cast back on registration, so Lua gets an integer
  // there and a float for Float entries.
  double value = 0.0;
  void (*registerClass)(lua_State*) = nullptr;
};

constexpr PhysicsEntry constant(const char* name, lua_Integer value) {
  return {name, nullptr, PhysicsEntry::Integer, static_cast<double>(value), nullptr};
}
// The name of a class entry only labels the row: registerEntries does not read it. The one
// SliderJoint row therefore registers all the joint classes.
constexpr PhysicsEntry classEntry(const char* name, void (*registerClass)(lua_State*)) {
  return {name, nullptr, PhysicsEntry::Class, 0.0, registerClass};
}

// Keep a function above the classes whose aliases name it: worldToLocal, for example, stands
// before Body. A class registered earlier would find no such global yet.
const PhysicsEntry physicsEntries[] = {
    {"drawPhysicsLines", luaDrawPhysicsLines},
    {"setPhysicsSpeed", luaSetPhysicsSpeed},
    {"addShapes", luaAddShapes},
    {"setGravity", luaSetGravity},
    {"getGravity", luaGetGravity},
    {"raycast", luaRaycast},
    {"aabbCast", luaAabbCast},
    {"makeFilter", luaMakeFilter},
    {"wouldCollide", luaWouldCollide},
    {"applyForce", luaApplyForce},
    {"applyForceToCenter", luaApplyForceToCenter},
    {"worldToLocal", luaWorldToLocal},
    {"localToWorld", luaLocalToWorld},
    constant("BODY_STATIC", CP_BODY_TYPE_STATIC),
    constant("BODY_DYNAMIC", CP_BODY_TYPE_DYNAMIC),
    constant("BODY_KINEMATIC", CP_BODY_TYPE_KINEMATIC),
    constant("SHAPE_CIRCLE", SHAPE_CIRCLE),
    constant("SHAPE_CHAIN", SHAPE_CHAIN),
    constant("SHAPE_EDGE", SHAPE_EDGE),
    constant("SHAPE_POLYGON", SHAPE_POLYGON),
    constant("SHAPE_BOX", SHAPE_BOX),
    {"FILTER_ALL", nullptr, PhysicsEntry::Float, kFilterAll},
    {"FILTER_NONE", nullptr, PhysicsEntry::Float, kFilterNone},
    {"makeBody", luaMakeBody},
    {"destroyShape", luaDestroyShape},
    {"linkBodyDistance", luaLinkBodyDistance},
    {"linkBodyAngle", luaLinkBodyAngle},
    {"linkBodySpin", luaLinkBodySpin},
    {"unlinkBodies", luaUnlinkBodies},
    {"getLinks", luaGetLinks},
    classEntry("Body", registerBodyClass),
    classEntry("Contact", registerContactClass),
    constant("LINK_RANGE", LINK_RANGE),
    constant("LINK_SPRING", LINK_SPRING),
    constant("LINK_SLIDER", LINK_SLIDER),
    constant("LINK_RATCHET", LINK_RATCHET),
    constant("LINK_OFFSET", LINK_OFFSET),
    constant("LINK_RATIO", LINK_RATIO),
    classEntry("SliderJoint", registerJointClasses),
    classEntry("Shape", registerShapeClass),
};

// Runs as the body of a protected call, so an error raised by one entry ends the walk and leaves
// the later ones unregistered.
int registerEntries(lua_State* L) {
  for (const PhysicsEntry& entry : physicsEntries) {
    switch (entry.kind) {
      case PhysicsEntry::Function:
        nameEngineFunction(entry.function, entry.name);
        pushScriptNative(L, entry.function);
        lua_setglobal(L, entry.name);
        break;
      case PhysicsEntry::Integer:
        lua_pushinteger(L, static_cast<lua_Integer>(entry.value));
        lua_setglobal(L, entry.name);
        break;
      case PhysicsEntry::Float:
        lua_pushnumber(L, entry.value);
        lua_setglobal(L, entry.name);
        break;
      case PhysicsEntry::Class:
        // A class sets itself up entirely, so no global is set here.
        entry.registerClass(L);
        break;
    }
  }
  return 0;
}

}  // namespace

void registerPhysicsApi(lua_State* L) {
  // The space comes first, since the contact handler is installed on it. This is a protected run
  // apart from the one for the entries, so a Lua error here does not keep the globals from being
  // registered.
  runProtected(L, 0, 0, [](lua_State* state) {
    createPhysicsSpace(state);
    installContactHandler(state, physicsState.physicsSpace);
    return 0;
  });
  addUpdateHook({stepPhysics, -1});
  runProtected(L, 0, 0, registerEntries);
}

}  // namespace qv
