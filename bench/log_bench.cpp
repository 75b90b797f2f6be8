// Cost of one log call against a plain formatted write, both to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/log.h"

// Each iteration logs the same text and then calls rotateLogRepeats, so the measured cost covers
// both calls, while the plain write pays for one fputs and a flush.
static void BM_LogWarningRepeated(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  qv::setLogStream(sink);
  for (auto _ : state) {
    qv::logWarning("a message that repeats every frame");
    qv::rotateLogRepeats();
  }
  qv::setLogStream(nullptr);
  std::fclose(sink);
}
BENCHMARK(BM_LogWarningRepeated);

static void BM_PlainWrite(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    std::fputs("WARNING: a message that repeats every frame\n", sink);
    // Without the flush, stdio would gather many lines into one write.
    std::fflush(sink);
  }
  std::fclose(sink);
}
BENCHMARK(BM_PlainWrite);
