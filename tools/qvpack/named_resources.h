#pragma once
// The names a game's files refer to (a Script's dependency lists, a map's file
// properties, a Lore's items and voices) and its start script must name resources the
// running game can load. They are gathered while the kinds pack and proved once
// everything is packed, when the setup is known: each is resolved through the engine's
// own registry, short names and key functions, and its file looked for among the files
// just packed, the game's external entries and the engine's own archives.

#include <string>
#include <vector>

#include "game_description.h"
#include "kinds.h"

namespace qvpack {

// Checks every name gathered in `context` against what the game packed (`setup` is the
// bytes of its "setup.dat"); the engine's archives c1.qva and c2.qva are read from
// `outDir`, where the engine will find them beside the game's own, unless the game
// writes them itself. Refuses the first name that names nothing, then a start script the
// engine would not find.
void checkNamedResources(const GameDescription& game, const PackContext& context, const std::string& setup,
                         const std::string& outDir);

}  // namespace qvpack
