/*
 * Turns the text a fuzzing run prints into steps with their calls, writes them as a Lua replay
 * file and reads that back. Both parsers split their text with forEachLine and append a call to
 * the step opened last, so a step's marker has to come before its calls. For shrinking, listCalls
 * flattens the calls into index pairs and keepCalls rebuilds a sequence from a subset of them.
 */
#include "call_sequence.h"

namespace qvfuzz {
namespace {

constexpr std::string_view kMarker = "QVF> ";
constexpr std::string_view kFixture = "-- fixture: ";

// A last line without a newline is still visited, and a final newline yields no extra empty line.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

size_t CallSequence::callCount() const {
  size_t count = 0;
  for (const Step& step : steps) count += step.calls.size();
  return count;
}

CallSequence parseRunOutput(std::string_view output) {
  CallSequence sequence;
  forEachLine(output, [&](std::string_view line) {
    // The engine may prefix nothing, but a line can carry another thread's text before
    // the marker when both write at once: the marker is looked for anywhere.
    const size_t at = line.find(kMarker);
    if (at == std::string_view::npos) return;
    line.remove_prefix(at + kMarker.size());
    if (line == "U" || line == "D") {
      sequence.steps.push_back({line[0], {}});
    } else if (line.size() > 1 && line[0] == ' ' && !sequence.steps.empty()) {
      // The marker takes the first of two spaces, the second sets calls apart: "QVF>  K(2,1,1)"
      // leaves " K(2,1,1)" and stores "K(2,1,1)".
      sequence.steps.back().calls.emplace_back(line.substr(1));
    }
  });
  return sequence;
}

std::string writeReplay(const CallSequence& sequence) {
  std::string text;
  for (const std::string& comment : sequence.comments) text += "-- " + comment + "\n";
  text += std::string(kFixture) + sequence.fixture + "\n";
  for (const Step& step : sequence.steps) {
    text += "step(\"";
    text += step.phase;
    text += "\", function()\n";
    for (const std::string& call : step.calls) text += "  " + call + "\n";
    text += "end)\n";
  }
  return text;
}

bool readReplay(std::string_view text, CallSequence& out) {
  out = CallSequence{};
  bool ok = true;
  bool inStep = false;
  forEachLine(text, [&](std::string_view line) {
    // Tested before plain comments, since the fixture line starts with "--" too.
    if (line.starts_with(kFixture)) {
      out.fixture = std::string(line.substr(kFixture.size()));
    } else if (line.starts_with("--") || line.empty()) {
      if (!inStep && line.size() > 3) out.comments.emplace_back(line.substr(3));
    } else if (line == "step(\"U\", function()" || line == "step(\"D\", function()") {
      // Index 6 is the phase letter, just after the six characters of step(".
      out.steps.push_back({line[6], {}});
      inStep = true;
    } else if (line == "end)") {
      inStep = false;
    } else if (inStep && line.starts_with("  ")) {
      out.steps.back().calls.emplace_back(line.substr(2));
    } else {
      ok = false;
    }
  });
  return ok && !inStep;
}

std::vector<CallRef> listCalls(const CallSequence& sequence) {
  std::vector<CallRef> calls;
  for (size_t s = 0; s < sequence.steps.size(); ++s)
    for (size_t c = 0; c < sequence.steps[s].calls.size(); ++c) calls.push_back({s, c});
  return calls;
}

// Each pair must index into `sequence`. Calls are appended in the order of `kept`, so it has to be
// ascending to preserve the order they ran in.
CallSequence keepCalls(const CallSequence& sequence, const std::vector<CallRef>& kept) {
  CallSequence result;
  result.fixture = sequence.fixture;
  result.comments = sequence.comments;
  for (const Step& step : sequence.steps) result.steps.push_back({step.phase, {}});
  for (const CallRef& ref : kept) result.steps[ref.step].calls.push_back(sequence.steps[ref.step].calls[ref.call]);
  return result;
}

}  // namespace qvfuzz
