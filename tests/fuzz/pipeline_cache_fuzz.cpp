// The pipeline-cache file reader over outside bytes (the file lives in a user-writable
// folder).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  qv::PipelineCacheIdentity identity;
  for (int i = 0; i < 16; ++i) identity.uuid[i] = std::uint8_t(i * 7);
  identity.deviceID = 0x1234;
  identity.vendorID = 0x10005;
  identity.driverVersion = 42;
  static const std::vector<std::uint8_t> payload(200, 0x5a);
  static const std::vector<std::uint8_t> good = qv::encodePipelineCacheFile(identity, payload.data(), payload.size());
  const std::string file = qvfuzz::fileFromInput(std::string(good.begin(), good.end()), data, size);
  qv::MemoryReader reader(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), false);
  std::vector<std::uint8_t> out;
  if (qv::readPipelineCacheFile(reader, identity, out) && out.size() + qv::kPipelineCacheHeaderSize > file.size())
    __builtin_trap();
  return 0;
}
