/*
 * Compares the current port values of input sources with copies taken earlier. Sensing stores one
 * copy per source id, and the check measures each port against it, sorts the ports that moved far
 * enough and adds their names. A check leaves the copies alone, so repeated checks measure from
 * the same start until a source is sensed again or the copies are cleared.
 */
#include "input/new_input_sense.h"

#include <algorithm>
#include <cmath>

#include "input/input_source.h"

namespace qv {

std::map<uint32_t, std::vector<double>> senseBaselines;

bool senseCandidateBefore(const SenseCandidate& a, const SenseCandidate& b) {
  if (a.difference != b.difference) return a.difference > b.difference;
  if (a.sourceId != b.sourceId) return a.sourceId > b.sourceId;
  return a.port > b.port;
}

void clearSenseBaselines() { senseBaselines.clear(); }

bool senseSource(uint32_t sourceId) {
  const InputSource* source = findInputSource(sourceId);
  if (source == nullptr) return false;
  senseBaselines[sourceId] = source->portValues;
  return true;
}

void senseAllSources() {
  for (const auto& [id, source] : inputSources) senseBaselines[id] = source->portValues;
}

std::vector<SensedPort> checkNewInputSense(double threshold) {
  std::vector<SenseCandidate> candidates;
  for (const auto& [id, baseline] : senseBaselines) {
    const InputSource* source = findInputSource(id);
    if (source == nullptr) continue;
    // Only indices present in both lists are compared, which keeps both reads in bounds.
    const size_t count = std::min(baseline.size(), source->portValues.size());
    for (size_t i = 0; i < count; ++i) {
      const double difference = std::fabs(baseline[i] - source->portValues[i]);
      // With a threshold of 0 an unmoved port qualifies too, since 0 >= 0.
      if (difference >= threshold) candidates.push_back({difference, id, static_cast<uint32_t>(i)});
    }
  }
  // Only numbers get here (NaN fails the threshold test), so the order is strict.
  std::sort(candidates.begin(), candidates.end(), senseCandidateBefore);
  std::vector<SensedPort> sensed;
  sensed.reserve(candidates.size());
  for (const SenseCandidate& candidate : candidates)
    sensed.push_back({candidate.sourceId, getPortName(candidate.sourceId, candidate.port)});
  return sensed;
}

}  // namespace qv
