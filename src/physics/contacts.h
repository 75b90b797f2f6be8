#pragma once
// Contacts: the space's default collision handler calls the contact methods of both
// Body objects of a colliding pair (BeginContact, PreSolve, PostSolve, EndContact) with a
// Contact object that describes the collision from that body's side. Runs inside
// cpSpaceStep (and inside removals, which end contacts), on the game thread.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>


namespace qv {

// The four contact methods a Body object may hold.
enum ContactMethod : int { CONTACT_BEGIN, CONTACT_PRE_SOLVE, CONTACT_POST_SOLVE, CONTACT_END };
constexpr int kContactMethodCount = 4;

// The record of one callback: the arbiter and whose side the running method sees.
struct ContactView {
  cpArbiter* arbiter;
  uint8_t swapped;  // 0 while body A's method runs, 1 while body B's
  // PostSolve: the solver has run, so the contact's impulses and effective masses are
  // this step's. Before that Chipmunk holds masses not yet computed (0 in a new contact,
  // left over from an earlier step in a kept one) and warm-start impulses.
  bool solved;
};

// The pair's friction and bounce: the geometric mean and the larger of the two shapes'
// own.
void mixSurfaces(cpArbiter* arbiter);

// What every contact goes through before the scripts' PreSolve sees it: a body meets the
// pieces of one outline as it meets the outline (outline_contacts.h), a shallow contact
// through a seam between shapes of one body is turned to their open face
// (seam_contacts.h), then mixSurfaces.
void prepareContact(cpArbiter* arbiter);

// Installs the four callbacks as the space's default collision handler and keeps the
// methods' names in the registry (the callbacks look them up without making strings).
void installContactHandler(lua_State* L, cpSpace* space);

}  // namespace qv
