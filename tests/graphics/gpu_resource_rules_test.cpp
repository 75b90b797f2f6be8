// The pure rules of the GPU resources: ring sizing and ageing, descriptor layouts and
// pools, sampler settings, the pipeline-cache file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/upload_ring.h"
#include "io/stream.h"

namespace {

TEST(UploadRingRules, BufferSizesAndHints) {
  struct Case {
    std::uint64_t lastSize, n, expected;
  } sizes[] = {
      {1024, 96, 2048},     // the first buffer after an idle frame (hint 1024)
      {2048, 96, 4096},     // after 3000 bytes the hint is 2048: the first buffer is 4096
      {2048, 5000, 8192},   // a request beyond twice the last buffer
      {0, 100, 2048},       // no hint at all: the initial size
      {0, 3000, 4096},      // ... unless the request is larger
      {1024, 2048, 2048},   // exactly twice the hint fits
  };
  for (const Case& c : sizes) EXPECT_EQ(qv::nextRingBufferSize(c.lastSize, 2048, c.n), c.expected) << c.lastSize << " " << c.n;

  struct Hint {
    std::uint64_t used, expected;
  } hints[] = {{0, 1024}, {1, 0}, {2, 1}, {3000, 2048}, {4096, 2048}, {4097, 4096},
               {(std::uint64_t(1) << 63) + 1, std::uint64_t(1) << 62}};
  for (const Hint& h : hints) EXPECT_EQ(qv::ringSizeHint(h.used, 2048), h.expected) << h.used;
  // A hint of 0 (one byte used) still gives a real buffer next frame.
  EXPECT_EQ(qv::nextRingBufferSize(0, 2048, 1), 2048u);
}

TEST(UploadRingRules, PurgeStamps) {
  // The first purge of each pool (at 120000) destroys nothing: stamps start at 60001 / 80000.
  EXPECT_FALSE(qv::ringBufferExpired(60001, 120000));
  EXPECT_FALSE(qv::ringBufferExpired(80000, 120000));
  // Returned at 120000: survives the purge at 180000, goes at 240000.
  EXPECT_FALSE(qv::ringBufferExpired(120000, 180000));
  EXPECT_TRUE(qv::ringBufferExpired(120000, 240000));
  EXPECT_TRUE(qv::ringBufferExpired(179999, 240000));
  EXPECT_FALSE(qv::ringBufferExpired(180000, 240000));
}

TEST(DescriptorLayoutRules, BindingsTemplateAndDataBlock) {
  const std::uint32_t both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  qv::DescriptorLayoutPlan plan = qv::planDescriptorLayout({64, 2, both}, 256);
  ASSERT_EQ(plan.bindings.size(), 3u);
  EXPECT_EQ(plan.bindings[0].descriptorType, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan.bindings[i].binding, i);
    EXPECT_EQ(plan.bindings[i].stageFlags, both);
    EXPECT_EQ(plan.entries[i].offset, 24u * i);
    EXPECT_EQ(plan.entries[i].dstBinding, i);
  }
  EXPECT_EQ(plan.bindings[1].descriptorType, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
  EXPECT_EQ(plan.dataSize, 136u);
  EXPECT_EQ(plan.imageOffset, 88u);
  EXPECT_EQ(plan.uniformStride, 256u);
  EXPECT_EQ(qv::planDescriptorLayout({256, 0, both}, 256).uniformStride, 512u);

  qv::DescriptorLayoutPlan none = qv::planDescriptorLayout({0, 0, both}, 16);
  EXPECT_TRUE(none.bindings.empty());
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.dataSize, 0u);

  qv::DescriptorLayoutPlan images = qv::planDescriptorLayout({0, 3, VK_SHADER_STAGE_FRAGMENT_BIT}, 16);
  ASSERT_EQ(images.bindings.size(), 3u);
  EXPECT_EQ(images.bindings[0].binding, 0u);
  EXPECT_EQ(images.entries[2].offset, 48u);
  EXPECT_EQ(images.imageOffset, 0u);
  EXPECT_EQ(images.dataSize, 72u);

  // A block whose size is not a multiple of 8 keeps the records behind it aligned.
  qv::DescriptorLayoutPlan odd = qv::planDescriptorLayout({20, 1, both}, 16);
  EXPECT_EQ(odd.bufferInfoOffset % 8, 0u);
  EXPECT_GE(odd.bufferInfoOffset, 20u);
  EXPECT_EQ(odd.imageOffset, odd.bufferInfoOffset + 24);
}

TEST(DescriptorLayoutRules, PoolSamplerCounts) {
  auto pool = [](std::uint32_t usedSets, std::uint32_t usedSamplers, std::uint32_t capacity = 512) {
    return qv::DescriptorPoolRecord{VK_NULL_HANDLE, capacity, capacity - usedSamplers, 512 - usedSets};
  };
  struct Case {
    const char* what;
    bool first;
    qv::DescriptorPoolRecord newest;
    std::uint32_t imageCount, expected;
  } cases[] = {
      {"the first pool", true, {}, 0, 512},
      {"the newest pool is unused", false, pool(0, 0), 2, 512},
      {"170 sets of 3 images", false, pool(170, 510), 3, 1536},
      {"102 sets of 5 images, capped", false, pool(102, 510), 5, 2048},
      {"512 sets without images", false, pool(512, 0), 0, 1},
      {"... raised to the request", false, pool(512, 0), 4, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv::nextPoolSamplerCount(c.first ? nullptr : &c.newest, c.imageCount), c.expected) << c.what;
}

TEST(SamplerRules, KeysAndSettings) {
  VkSamplerCreateInfo info = qv::describeSampler({1, 0, 1, 4.0f}, true, 16.0f);
  EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
  EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
  EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_TRUE(info.anisotropyEnable);
  EXPECT_EQ(info.maxAnisotropy, 4.0f);
  EXPECT_EQ(qv::describeSampler({1, 1, 1, 4.0f}, true, 16).addressModeV, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  VkSamplerCreateInfo plain = qv::describeSampler(qv::defaultSamplerKey(), true, 16);
  EXPECT_EQ(plain.magFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(plain.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_EQ(plain.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
  EXPECT_FALSE(plain.anisotropyEnable);
  EXPECT_EQ(plain.maxLod, 1000.0f);
  // The device's limit caps; without the feature anisotropy is off.
  EXPECT_EQ(qv::describeSampler({1, 0, 0, 16.0f}, true, 8.0f).maxAnisotropy, 8.0f);
  VkSamplerCreateInfo off = qv::describeSampler({1, 0, 0, 16.0f}, false, 8.0f);
  EXPECT_FALSE(off.anisotropyEnable);
  EXPECT_EQ(off.maxAnisotropy, 1.0f);
  // Keys: the bytes first, then the float.
  EXPECT_TRUE(qv::SamplerKey({0, 1, 0, 9.0f}) < qv::SamplerKey({1, 0, 0, 1.0f}));
  EXPECT_TRUE(qv::SamplerKey({1, 0, 0, 1.0f}) < qv::SamplerKey({1, 0, 0, 2.0f}));
  EXPECT_FALSE(qv::SamplerKey({1, 0, 0, 2.0f}) < qv::SamplerKey({1, 0, 0, 2.0f}));
  // Keys apart only in their clamp mode are two keys.
  EXPECT_TRUE(qv::SamplerKey({1, 0, 0, 2.0f}) < qv::SamplerKey({1, 0, 1, 2.0f}));
  EXPECT_FALSE(qv::SamplerKey({1, 0, 1, 2.0f}) < qv::SamplerKey({1, 0, 0, 2.0f}));
}

class PipelineCacheFile : public ::testing::Test {
 protected:
  PipelineCacheFile() {
    for (int i = 0; i < 16; ++i) identity.uuid[i] = std::uint8_t(0xA0 + i);
    identity.deviceID = 0x1234;
    identity.vendorID = 0x10005;
    identity.driverVersion = 7;
    for (int i = 0; i < 100; ++i) payload.push_back(std::uint8_t(i * 3));
  }
  bool read(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& data) {
    qv::MemoryReader reader(file.data(), file.size(), false);
    return qv::readPipelineCacheFile(reader, identity, data);
  }
  static void put32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
    // Checked writes: an edit past the fixture's end is the test's own mistake.
    for (int i = 0; i < 4; ++i) file.at(at + i) = std::uint8_t(value >> (8 * i));
  }
  qv::PipelineCacheIdentity identity;
  std::vector<std::uint8_t> payload;
};

TEST_F(PipelineCacheFile, LayoutAndRoundTrip) {
  const std::vector<std::uint8_t> file = qv::encodePipelineCacheFile(identity, payload.data(), payload.size());
  ASSERT_EQ(file.size(), 48u + 100u);
  EXPECT_EQ(std::memcmp(file.data(), "QVVC", 4), 0);
  EXPECT_EQ(file[4], 0xA0);
  EXPECT_EQ(file[20], 0x34);  // deviceID before vendorID
  EXPECT_EQ(file[24], 0x05);
  EXPECT_EQ(file[26], 0x01);
  EXPECT_EQ(file[28], 100);  // dataSize, then driverVersion
  EXPECT_EQ(file[36], 7);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(read(file, data));
  EXPECT_EQ(data, payload);

  // An empty cache is a 48-byte file whose checksum is the FNV-1a offset basis.
  const std::vector<std::uint8_t> empty = qv::encodePipelineCacheFile(identity, nullptr, 0);
  ASSERT_EQ(empty.size(), 48u);
  std::uint64_t checksum = 0;
  for (int i = 0; i < 8; ++i) checksum |= std::uint64_t(empty[40 + i]) << (8 * i);
  EXPECT_EQ(checksum, 0xcbf29ce484222325ull);
  EXPECT_TRUE(read(empty, data));
  EXPECT_TRUE(data.empty());
}

TEST_F(PipelineCacheFile, RefusedFiles) {
  const std::vector<std::uint8_t> good = qv::encodePipelineCacheFile(identity, payload.data(), payload.size());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases;
  auto edited = [&](const char* what, auto edit) {
    std::vector<std::uint8_t> file = good;
    edit(file);
    cases.push_back({what, file});
  };
  edited("wrong magic", [](auto& f) { f[3] = 'X'; });
  edited("other uuid", [](auto& f) { f[19] ^= 1; });
  edited("other deviceID", [](auto& f) { put32(f, 20, 0x1235); });
  edited("other vendorID", [](auto& f) { put32(f, 24, 0x10006); });
  edited("driverVersion one higher", [](auto& f) { put32(f, 36, 8); });
  edited("a flipped data byte", [](auto& f) { f[48 + 50] ^= 0x40; });
  edited("ends inside the header", [](auto& f) { f.resize(30); });
  edited("ends inside the data", [](auto& f) { f.resize(f.size() - 1); });
  edited("a stored length beyond the file", [](auto& f) {
    put32(f, 28, 0xFFFFFFFFu);
    put32(f, 32, 0xFFFFFFFFu);
  });
  edited("a stored length one beyond the file", [](auto& f) { f[28] = 101; });
  edited("nothing at all", [](auto& f) { f.clear(); });
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data{1, 2, 3};
    EXPECT_FALSE(read(c.file, data)) << c.what;
    EXPECT_TRUE(data.empty()) << c.what;
  }
}

}  // namespace
