/*
 * Builds Chipmunk spaces with the engine's settings that differ only in the default handler's
 * pre-solve, which runs each step before a touching pair is solved.
 */
#include "support/engine_space.h"

#include "physics/contacts.h"
#include "physics/physics_space.h"

namespace qvtest {
namespace {

cpBool prepareAsTheEngineDoes(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::prepareContact(arbiter);
  // Returning false would make Chipmunk ignore the collision for this step.
  return cpTrue;
}

cpBool mixOnly(cpArbiter* arbiter, cpSpace*, cpDataPointer) {
  qv::mixSurfaces(arbiter);
  return cpTrue;
}

}  // namespace

cpSpace* newPlainSpace() {
  cpSpace* space = cpSpaceNew();
  qv::setEngineSpaceSettings(space);
  cpSpaceAddDefaultCollisionHandler(space)->preSolveFunc = mixOnly;
  return space;
}

cpSpace* newEngineSpace() {
  cpSpace* space = cpSpaceNew();
  qv::setEngineSpaceSettings(space);
  // Pairs whose collision types have a handler of their own bypass this one.
  cpSpaceAddDefaultCollisionHandler(space)->preSolveFunc = prepareAsTheEngineDoes;
  return space;
}

}  // namespace qvtest
