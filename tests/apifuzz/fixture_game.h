#pragma once
// The game the API fuzzer runs: a start script of the fuzzer's or a replay's making, and
// one resource of every kind a script can open (from the demo's sources and the engine's
// own shaders), so handles of every kind reach the calls. The "cut-shaper" variant adds
// a material whose shaper file, in an archive mounted before the game's, holds a SPIR-V
// module cut short at an instruction boundary, as a damaged download would.

#include <string>
#include <utility>
#include <vector>

#include "support/engine_run.h"

namespace qvfuzz {

// The resources the fixture holds, {kind, name}, as a script opens them.
const std::vector<std::pair<std::string, std::string>>& fixtureResources();

// The run of the fixture game packed under `folder` with `script` as its start script,
// on the shared display with the software device, as the harness runs games. Throws
// std::runtime_error when the game cannot be packed.
qvtest::EngineRun fixtureRun(const qvtest::TempFolder& folder, const std::string& script, const std::string& variant);

// The module cut at the first instruction boundary at or past half its length (the
// five header words always kept).
std::string cutSpirvInHalf(const std::string& code);

}  // namespace qvfuzz
