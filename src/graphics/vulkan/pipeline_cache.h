#pragma once
// The one VkPipelineCache of the process and its file "VkPipelineCache" in the save folder.
//
// How to use: pass `pipelineCache` to every vkCreateGraphicsPipelines call, from any thread
// (it is created without the externally-synchronised flag, so the driver serialises).
// Device set-up calls `loadPipelineCache`; teardown calls `savePipelineCache`.
//
// The file: "QVVC", the device's pipelineCacheUUID (16 bytes), deviceID, vendorID (u32),
// the data length N (u64), driverVersion (u32), the FNV-1a 64 checksum of the data (u64),
// then the N bytes the driver gave; little-endian, 48 bytes of header. A file from another
// device or driver, or a damaged one, is refused and replaced at the next shutdown.

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qv {

class Stream;

extern VkPipelineCache pipelineCache;

constexpr const char* kPipelineCacheFileName = "VkPipelineCache";
constexpr std::size_t kPipelineCacheHeaderSize = 48;

// The values a cache file must carry to be read back.
struct PipelineCacheIdentity {
  std::uint8_t uuid[VK_UUID_SIZE] = {};
  std::uint32_t deviceID = 0;
  std::uint32_t vendorID = 0;
  std::uint32_t driverVersion = 0;
};
PipelineCacheIdentity pipelineCacheIdentity(const VkPhysicalDeviceProperties& properties);

std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size);

// The whole file for `data`.
std::vector<std::uint8_t> encodePipelineCacheFile(const PipelineCacheIdentity& identity, const std::uint8_t* data,
                                                  std::size_t size);
// Reads a file from the stream; true with the data when it belongs to `identity` and is
// intact. The stored length is checked against the stream's length before anything is
// allocated for it.
bool readPipelineCacheFile(Stream& stream, const PipelineCacheIdentity& identity, std::vector<std::uint8_t>& data);

// 0 when pipelineCache was created (from the file or empty, the latter with the note
// "Starting new Vulkan cache"); non-zero when the driver refused both.
int loadPipelineCache();
// Writes the file through a temporary name renamed into place, so a crash mid-write never
// leaves a half file; destroys pipelineCache after a complete write. Logs nothing itself.
void savePipelineCache();
// Teardown's last word on the cache: destroys it when savePipelineCache could not.
void destroyPipelineCache();

}  // namespace qv
