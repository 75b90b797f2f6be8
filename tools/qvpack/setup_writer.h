#pragma once
// Builds the bytes of "setup.dat" from a game description.

#include <string>

#include "game_description.h"

namespace qvpack {

std::string buildSetup(const GameDescription& game);

}  // namespace qvpack
