// Handing out per-draw vertex memory: 100000 allocations of 96 bytes per frame for 100
// frames from an upload ring (recycled through tickets as frames retire) against the floor,
// a bump pointer in one mapped buffer. Each allocation writes its 96 bytes, as a draw does.
// Submission and retirement between frames are not timed.
// Needs a Vulkan device.

#include <benchmark/benchmark.h>

#include <cstring>

#include "graphics/vulkan/buffers.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/upload_ring.h"
#include "hidden_renderer.h"
#include "quick.h"

namespace {

constexpr int kDraws = 100000;
constexpr int kFrames = 100;
constexpr std::uint64_t kVertexBytes = 96;

bool renderer() { return qvbench::hiddenRenderer("upload_ring_bench"); }

float vertices[24];

void UploadRingFrames(benchmark::State& state) {
  if (!renderer()) return state.SkipWithError("no Vulkan window");
  qv::UploadRing ring;
  qv::resetUploadRing(ring, qv::uploadRings.vertex);
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      qv::CommandRecorder recorder;
      for (int i = 0; i < kDraws; ++i) {
        VkBuffer buffer;
        VkDeviceSize offset;
        void* to = qv::allocateUpload(ring, recorder, kVertexBytes, &buffer, &offset);
        std::memcpy(to, vertices, kVertexBytes);
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(offset);
      }
      qv::recycleUploadRing(ring, recorder, recorder);
      // The frame's submission and its retirement are the frame's own cost, not the
      // ring's: the retirement waits for the device.
      state.PauseTiming();
      qv::queueCommandBuffer(recorder);
      qv::SubmitTicket ticket;
      qv::submitPending(ticket);
      qv::retireSubmitTicket(ticket);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kDraws);
}
BENCHMARK(UploadRingFrames)->Iterations(qvbench::quickOr(1, 10))->Unit(benchmark::kMillisecond);

void BumpPointerFrames(benchmark::State& state) {
  if (!renderer()) return state.SkipWithError("no Vulkan window");
  qv::MappedBuffer mapped;
  if (qv::createBuffer(kDraws * kVertexBytes, false, true, mapped) != 0)
    return state.SkipWithError("no mapped buffer");
  auto* base = static_cast<std::uint8_t*>(mapped.data);
  for (auto _ : state) {
    for (int frame = 0; frame < kFrames; ++frame) {
      std::uint64_t used = 0;
      for (int i = 0; i < kDraws; ++i) {
        VkBuffer buffer = mapped.buffer;
        VkDeviceSize offset = used;
        used += kVertexBytes;
        std::memcpy(base + offset, vertices, kVertexBytes);
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(offset);
      }
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames * kDraws);
  qv::destroyMappedBuffer(mapped);
}
BENCHMARK(BumpPointerFrames)->Iterations(qvbench::quickOr(1, 10))->Unit(benchmark::kMillisecond);

}  // namespace
