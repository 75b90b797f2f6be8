/*
 * Keeps the driver's pipeline cache on disk between runs. loadPipelineCache reads the stored file
 * and accepts it only if device, driver and checksum match, otherwise it starts an empty cache;
 * either way the result is the global pipelineCache. savePipelineCache fetches the data from the
 * driver, wraps it in the same header and swaps the new file into place. Both need vkDevice to be
 * set up first, and the encoder and reader must agree on the order of fields.
 */
#include "graphics/vulkan/pipeline_cache.h"

#include <cstring>
#include <new>

#include "core/log.h"
#include "graphics/vulkan/device.h"
#include "io/stream.h"
#include "io/writable_files.h"
#include "resources/game_sources.h"

namespace qv {

VkPipelineCache pipelineCache = VK_NULL_HANDLE;

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'V', 'C'};
constexpr const char* kTemporaryName = "VkPipelineCache.new";

// Writes the lowest byte first whatever the machine's byte order; read32 puts the value together
// the same way.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

bool readExactly(Stream& stream, void* to, std::uint64_t count) { return stream.read(to, count) == count; }
bool read32(Stream& stream, std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (!readExactly(stream, bytes, 4)) return false;
  value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
          std::uint32_t(bytes[3]) << 24;
  return true;
}
bool read64(Stream& stream, std::uint64_t& value) {
  std::uint32_t low, high;
  if (!read32(stream, low) || !read32(stream, high)) return false;
  value = std::uint64_t(high) << 32 | low;
  return true;
}

// Leaves the new handle in the global pipelineCache, or null on failure. Empty data creates an
// empty cache.
VkResult createCache(const std::vector<std::uint8_t>& data) {
  VkPipelineCacheCreateInfo info = vkRecord<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkResult result = vkCreatePipelineCache(vkDevice.device, &info, nullptr, &pipelineCache);
  if (result != VK_SUCCESS) pipelineCache = VK_NULL_HANDLE;
  return result;
}

}  // namespace

PipelineCacheIdentity pipelineCacheIdentity(const VkPhysicalDeviceProperties& properties) {
  PipelineCacheIdentity identity;
  std::memcpy(identity.uuid, properties.pipelineCacheUUID, VK_UUID_SIZE);
  identity.deviceID = properties.deviceID;
  identity.vendorID = properties.vendorID;
  identity.driverVersion = properties.driverVersion;
  return identity;
}

// 64-bit FNV-1a. Empty input returns the starting value, so a file without data still has a
// definite checksum.
std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The header takes 4 + 16 + 4 + 4 + 8 + 4 + 8 = 48 bytes, with the data right after it. Any change
// in order or width must also be made in readPipelineCacheFile.
std::vector<std::uint8_t> encodePipelineCacheFile(const PipelineCacheIdentity& identity, const std::uint8_t* data,
                                                  std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(kPipelineCacheHeaderSize + size);
  out.insert(out.end(), kMagic, kMagic + 4);
  out.insert(out.end(), identity.uuid, identity.uuid + VK_UUID_SIZE);
  put32(out, identity.deviceID);
  put32(out, identity.vendorID);
  put64(out, size);
  put32(out, identity.driverVersion);
  put64(out, fnv1a64(data, size));
  if (size) out.insert(out.end(), data, data + size);
  return out;
}

// Returns true only for a complete file made by the same device and driver version. On false,
// `data` is empty, so no partial content is left to use.
bool readPipelineCacheFile(Stream& stream, const PipelineCacheIdentity& identity, std::vector<std::uint8_t>& data) {
  data.clear();
  for (std::uint8_t expected : kMagic) {
    std::uint8_t byte;
    if (!readExactly(stream, &byte, 1) || byte != expected) return false;
  }
  for (std::uint8_t expected : identity.uuid) {
    std::uint8_t byte;
    if (!readExactly(stream, &byte, 1) || byte != expected) return false;
  }
  std::uint32_t deviceID, vendorID, driverVersion;
  std::uint64_t size, checksum;
  if (!read32(stream, deviceID) || deviceID != identity.deviceID) return false;
  if (!read32(stream, vendorID) || vendorID != identity.vendorID) return false;
  if (!read64(stream, size)) return false;
  if (!read32(stream, driverVersion) || driverVersion != identity.driverVersion) return false;
  if (!read64(stream, checksum)) return false;
  // A stored length beyond what the file holds is damage, whatever memory would allow.
  const std::int64_t length = streamLength(stream);
  // The first test stops short or negative lengths before the subtraction could wrap. With a
  // 48-byte header, a 148-byte file may claim at most 100 bytes of data.
  if (length < std::int64_t(kPipelineCacheHeaderSize) || size > std::uint64_t(length) - kPipelineCacheHeaderSize)
    return false;
  if (size > 0) {
    try {
      data.resize(std::size_t(size));
    } catch (const std::bad_alloc&) {
      data.clear();
      return false;
    }
    if (!readExactly(stream, data.data(), size)) {
      data.clear();
      return false;
    }
  }
  if (fnv1a64(data.data(), data.size()) != checksum) {
    data.clear();
    return false;
  }
  return true;
}

// Returns 0 when a cache exists afterwards and 1 when the driver could not create one. A missing
// or rejected file is no error.
int loadPipelineCache() {
  std::vector<std::uint8_t> data;
  bool loaded = false;
  Stream* file = openGameFile(kPipelineCacheFileName);
  if (!isNullStream(file)) {
    loaded = readPipelineCacheFile(*file, pipelineCacheIdentity(vkDevice.properties), data);
    closeStream(file);
  }
  if (loaded) return createCache(data) == VK_SUCCESS ? 0 : 1;
  logMessage("NOTE", "Starting new Vulkan cache", LogLevel::Note);
  data.clear();
  return createCache(data) == VK_SUCCESS ? 0 : 1;
}

void savePipelineCache() {
  // Without a save folder (tests, a start that stopped early) there is nowhere to keep it.
  if (!pipelineCache || copySaveFolder().empty()) return;
  std::size_t size = 0;
  if (vkGetPipelineCacheData(vkDevice.device, pipelineCache, &size, nullptr) != VK_SUCCESS) return;
  std::vector<std::uint8_t> data(size);
  if (size > 0) {
    if (vkGetPipelineCacheData(vkDevice.device, pipelineCache, &size, data.data()) != VK_SUCCESS) return;
    // The second call may deliver fewer bytes than the first announced, so the vector shrinks to
    // what was written.
    data.resize(size);
  }
  const std::vector<std::uint8_t> file =
      encodePipelineCacheFile(pipelineCacheIdentity(vkDevice.properties), data.data(), data.size());
  Stream* out = openWritableFile(kTemporaryName);
  if (isNullStream(out)) return;
  const bool complete = out->write(file.data(), file.size()) == file.size() && !out->atEnd();
  // Copied while the stream is open, as the path is needed after closing.
  const std::string temporaryPath = out->streamPath;
  closeStream(out);
  if (!complete) {
    deleteFile(temporaryPath);
    return;
  }
  // The old file is replaced only by a fully written one, so a failed write leaves the previous
  // cache intact.
  if (!replaceFile(temporaryPath, copySaveFolder() + kPipelineCacheFileName)) {
    deleteFile(temporaryPath);
    return;
  }
  // Reached only once the new file is in place; the earlier returns keep the handle alive.
  destroyPipelineCache();
}

void destroyPipelineCache() {
  if (pipelineCache) vkDestroyPipelineCache(vkDevice.device, pipelineCache, nullptr);
  // Clearing the handle makes a second call do nothing.
  pipelineCache = VK_NULL_HANDLE;
}

}  // namespace qv
