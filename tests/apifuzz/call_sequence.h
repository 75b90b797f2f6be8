#pragma once
// A call sequence of the API fuzzer: the steps of a fuzzing run as its game printed them,
// or of a replay file. A replay file is Lua that the replaying game runs as it stands:
//
//   -- comment lines (the seed, the finding)
//   -- fixture: cut-shaper
//   step("U", function()
//     G(1,"makeCanvas",16,16)
//   end)
//
// one helper call a line, each step in the Update ("U") or Draw ("D") it ran in.

#include <string>
#include <string_view>
#include <vector>

namespace qvfuzz {

struct Step {
  char phase = 'U';
  std::vector<std::string> calls;
};

struct CallSequence {
  std::vector<Step> steps;
  std::string fixture = "plain";  // the fixture game's variant the calls need
  std::vector<std::string> comments;

  size_t callCount() const;
};

// The "QVF> U", "QVF> D" and "QVF>  <call>" lines of a run's output, in order; what
// came before the first step marker is ignored.
CallSequence parseRunOutput(std::string_view output);

std::string writeReplay(const CallSequence& sequence);
// False when a line is neither a comment, a step's start or end, nor a call.
bool readReplay(std::string_view text, CallSequence& out);

// The calls as one list, and back: minimising drops calls, never steps.
struct CallRef {
  size_t step;
  size_t call;
};
std::vector<CallRef> listCalls(const CallSequence& sequence);
CallSequence keepCalls(const CallSequence& sequence, const std::vector<CallRef>& kept);

}  // namespace qvfuzz
