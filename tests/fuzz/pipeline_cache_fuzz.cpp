// The pipeline-cache file reader over outside bytes (the file lives in a user-writable
// folder). The expected identity is the one the file's own header names when the input
// says so, so the header's identity checks pass and the length, checksum and data reads
// behind them are reached as often as the refusals.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "io/stream.h"

namespace {

std::uint32_t read32(const std::string& file, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(std::uint8_t(file[at + i])) << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  if (size == 0) return 0;
  qv::PipelineCacheIdentity identity;
  for (int i = 0; i < 16; ++i) identity.uuid[i] = std::uint8_t(i * 7);
  identity.deviceID = 0x1234;
  identity.vendorID = 0x10005;
  identity.driverVersion = 42;
  static const std::vector<std::uint8_t> payload(200, 0x5a);
  static const std::vector<std::uint8_t> good = [&] {
    return qv::encodePipelineCacheFile(identity, payload.data(), payload.size());
  }();
  const bool ownIdentity = data[0] & 0x80;
  const std::string file = qvfuzz::fileFromInput(std::string(good.begin(), good.end()), data + 1, size - 1);
  if (ownIdentity && file.size() >= qv::kPipelineCacheHeaderSize) {
    std::memcpy(identity.uuid, file.data() + 4, 16);
    identity.deviceID = read32(file, 20);
    identity.vendorID = read32(file, 24);
    identity.driverVersion = read32(file, 36);
  }
  qv::MemoryReader reader(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), false);
  std::vector<std::uint8_t> out;
  if (!qv::readPipelineCacheFile(reader, identity, out)) {
    if (!out.empty()) __builtin_trap();  // a refusal hands back nothing
    return 0;
  }
  // What is read is exactly the bytes behind the header that its length names, and they
  // match its checksum: the file written back for them is this file's beginning.
  const std::vector<std::uint8_t> again = qv::encodePipelineCacheFile(identity, out.data(), out.size());
  if (again.size() > file.size() || std::memcmp(again.data(), file.data(), again.size()) != 0) __builtin_trap();
  return 0;
}
