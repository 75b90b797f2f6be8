#pragma once
// New-input sense: a snapshot of the port values of some or all sources, and the list
// of ports that have moved away from it since, the biggest move first. For rebinding a
// control or picking a player's device. Game thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

extern std::map<uint32_t, std::vector<double>> senseBaselines;

struct SenseCandidate {
  double difference = 0;
  uint32_t sourceId = 0;
  uint32_t port = 0;
};

// Greater first: by difference, then source id, then port, each descending. Unordered
// when a difference is not a number (such ports are never candidates).
bool senseCandidateBefore(const SenseCandidate& a, const SenseCandidate& b);

void clearSenseBaselines();
// Stores the baseline of one source; false when there is no such source.
bool senseSource(uint32_t sourceId);
void senseAllSources();

// The sensed ports whose difference is at least the threshold (a NaN never is), in
// order, with the port names.
struct SensedPort {
  uint32_t sourceId = 0;
  std::string port;
};
std::vector<SensedPort> checkNewInputSense(double threshold);

}  // namespace qv
