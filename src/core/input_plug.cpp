/*
 * Holds the one InputPlug, which plugInput overwrites whole, null entries included.
 */
#include "core/input_plug.h"

namespace qv {
namespace {

InputPlug plugged;

}  // namespace

void plugInput(const InputPlug& plug) { plugged = plug; }

const InputPlug& inputPlug() { return plugged; }

}  // namespace qv
