#pragma once
// The quick run: QV_BENCH_QUICK set (and not "0") makes every benchmark do the least work
// that still goes through all it times, so the test run can check that each one still
// works. Its figures mean nothing; run without it for figures.

#include <stdlib.h>

namespace qvbench {

inline bool quickRun() {
  const char* quick = getenv("QV_BENCH_QUICK");
  return quick && *quick && !(quick[0] == '0' && quick[1] == 0);
}

// `normal` in a normal run, `quick` in a quick one.
template <typename T>
T quickOr(T quick, T normal) {
  return quickRun() ? quick : normal;
}

}  // namespace qvbench
