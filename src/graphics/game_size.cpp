#include "graphics/game_size.h"

namespace qv {

bool gameSizeFollowsWindow = true;

}  // namespace qv
