#include "graphics/upscale_pass.h"

namespace qv {

void drawUpscalePass() {}

}  // namespace qv
