/*
 * Takes the blob and physics state down in two stages, one on each side of closing the Lua state,
 * and turns points and Chipmunk shapes into short text for comparison.
 */
#include "support/physics_test_state.h"

#include <chipmunk/chipmunk_structs.h>

#include <cstdio>

namespace qvtest {
namespace {

std::string fixed(double v) {
  char text[32];
  // %g drops trailing zeros and keeps six significant digits: 8.0 gives 8, and 1234567 gives
  // 1.23457e+06.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

const char* const activeBodyHelper = R"(
  function active(body)
    local blob = {}
    attach(blob, body)
    activateBlob(blob)
    return body, blob
  end
)";

void endPhysicsBlobs(lua_State* L) {
  // The flush follows the deactivation, so calls queued by it run while the state is still open.
  qv::deactivateAllBlobs(L);
  qv::flushCallQueue(L);
  qv::forgetActiveBlobList();
}

void freePhysicsWorld() {
  qv::freePhysicsSpace();
  qv::clearFrameHooks();
}

std::string describePoint(cpVect v) { return fixed(v.x) + "," + fixed(v.y); }

std::string describeShape(cpShape* shape) {
  switch (shape->klass->type) {
    case CP_CIRCLE_SHAPE:
      return "circle r=" + fixed(cpCircleShapeGetRadius(shape)) + " at " + describePoint(cpCircleShapeGetOffset(shape));
    case CP_SEGMENT_SHAPE:
      return "segment " + describePoint(cpSegmentShapeGetA(shape)) + " " + describePoint(cpSegmentShapeGetB(shape)) +
             " r=" + fixed(cpSegmentShapeGetRadius(shape));
    default: {
      std::string out = "poly";
      for (int i = 0; i < cpPolyShapeGetCount(shape); ++i) out += " " + describePoint(cpPolyShapeGetVert(shape, i));
      return out + " r=" + fixed(cpPolyShapeGetRadius(shape));
    }
  }
}

}  // namespace qvtest
