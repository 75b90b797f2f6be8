#pragma once
// A Chipmunk space that a test steps itself, set up as the engine's is: its settings and
// what its contact pre-solve does before any script method (prepareContact).

#include <chipmunk/chipmunk.h>

namespace qvtest {

// A new space with the engine's settings and contact preparation; the caller frees it.
cpSpace* newEngineSpace();

// The same space with Chipmunk's own contacts: the engine's friction and bounce mixing
// alone, what the engine adds to the contacts of an outline's pieces left out.
cpSpace* newPlainSpace();

}  // namespace qvtest
