#pragma once
// Contacts: the space's default collision handler calls the contact methods of both
// Body objects of a colliding pair (BeginContact, PreSolve, PostSolve, EndContact) with a
// Contact object that describes the collision from that body's side. Runs inside
// cpSpaceStep (and inside removals, which end contacts), on the game thread.

#include <chipmunk/chipmunk.h>
#include <lua.hpp>

#include <cstdint>

namespace qv {

// Bits of BodyRecord::contactMethods.
enum ContactMethod : uint8_t {
  CONTACT_BEGIN = 1,
  CONTACT_PRE_SOLVE = 2,
  CONTACT_POST_SOLVE = 4,
  CONTACT_END = 8,
};

// The record of one callback: the arbiter and whose side the running method sees.
struct ContactView {
  cpArbiter* arbiter;
  uint8_t swapped;  // 0 while body A's method runs, 1 while body B's
};

// The bit of a contact method's name, or 0.
uint8_t contactMethodBit(const char* name, size_t length);

// Installs the four callbacks as the space's default collision handler.
void installContactHandler(cpSpace* space);

}  // namespace qv
