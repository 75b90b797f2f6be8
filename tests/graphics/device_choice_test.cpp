/*
 * Checks the rules that pick a graphics device and set it up: ranking candidates, wording the
 * messages for the user, and choosing queue families, core features and a surface format. The
 * inputs are plain structs filled in by hand, so no Vulkan instance or device is created here. The
 * ranking and queue tests walk tables of cases and print the case's label on failure; the others
 * call the functions directly. The tests share only constants and small builders, so they can run
 * in any order.
 */
#include "graphics/vulkan/device_choice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using qv::DeviceCandidate;

// The three versions straddle the 1.2 minimum: one below it, one exactly at it, one above it.
constexpr std::uint32_t v11 = VK_MAKE_API_VERSION(0, 1, 1, 0);
constexpr std::uint32_t v12 = VK_MAKE_API_VERSION(0, 1, 2, 0);
constexpr std::uint32_t v13 = VK_MAKE_API_VERSION(0, 1, 3, 0);

// Rank and memory are passed in directly, so the ranking cases do not depend on deviceTypeRank.
DeviceCandidate device(std::string name, std::uint8_t rank, std::uint64_t memory, std::uint32_t api) {
  DeviceCandidate c;
  c.deviceName = std::move(name);
  c.typeRank = rank;
  c.deviceLocalBytes = memory;
  c.apiVersion = api;
  return c;
}

// Only names are compared, so two devices with the same name cannot be told apart in a ranking
// result.
std::vector<std::string> names(const std::vector<DeviceCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.deviceName);
  return out;
}

// Discrete and virtual GPUs tie at 4, which leaves device memory to decide between them in the
// ranking below.
TEST(DeviceChoice, TypeRanks) {
  EXPECT_EQ(qv::deviceTypeRank(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU), 4);
  EXPECT_EQ(qv::deviceTypeRank(VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU), 4);
  EXPECT_EQ(qv::deviceTypeRank(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU), 3);
  EXPECT_EQ(qv::deviceTypeRank(VK_PHYSICAL_DEVICE_TYPE_CPU), 1);
  EXPECT_EQ(qv::deviceTypeRank(VK_PHYSICAL_DEVICE_TYPE_OTHER), 0);
}

TEST(DeviceChoice, Ranking) {
  struct Case {
    const char* what;
    std::vector<DeviceCandidate> devices;
    std::string configured;
    std::vector<std::string> order;
  };
  // Each case isolates one rule by making the later ones disagree. In the 1.1 case "old" has rank
  // 4 and 99 bytes against rank 1 and 1 byte for "cpu", yet comes last because the version is
  // weighed before both.
  const std::vector<Case> cases = {
      {"discrete before integrated", {device("igpu", 3, 1, v13), device("dgpu", 4, 1, v13)}, "", {"dgpu", "igpu"}},
      {"the configured one first", {device("igpu", 3, 1, v13), device("dgpu", 4, 1, v13)}, "igpu", {"igpu", "dgpu"}},
      {"1.1 after every 1.2 device", {device("old", 4, 99, v11), device("cpu", 1, 1, v12)}, "", {"cpu", "old"}},
      {"same rank: more device memory first",
       {device("virt", 4, 10, v13), device("disc", 4, 20, v13)},
       "",
       {"disc", "virt"}},
      {"CPU after integrated", {device("cpu", 1, 50, v13), device("igpu", 3, 1, v13)}, "", {"igpu", "cpu"}},
      {"equal devices keep the driver's order",
       {device("a", 3, 5, v13), device("b", 3, 5, v13), device("c", 3, 5, v13)},
       "",
       {"a", "b", "c"}},
      // Two devices of the configured name are equal under the first rule; the later rules
      // order them, and both stay ahead of the others.
      {"two of the configured name",
       {device("x", 1, 1, v13), device("gpu", 3, 1, v13), device("gpu", 4, 1, v13)},
       "gpu",
       {"gpu", "gpu", "x"}},
      {"an empty name matches only an empty name", {device("a", 1, 1, v13), device("", 0, 0, v13)}, "", {"", "a"}},
  };
  for (const Case& c : cases) {
    // The sort works in place and the cases are const, so it gets a copy.
    auto list = c.devices;
    qv::sortDeviceCandidates(list, c.configured);
    EXPECT_EQ(names(list), c.order) << c.what;
  }
}

// Sorting needs a strict order. A rule that put a device first just for carrying the configured
// name, without looking at the other one, would answer true both ways for a and b.
TEST(DeviceChoice, ConfiguredNameIsAStrictOrder) {
  DeviceCandidate a = device("gpu", 3, 1, v13), b = device("gpu", 4, 1, v13);
  // Irreflexive and asymmetric even when both carry the configured name.
  EXPECT_FALSE(qv::compareDeviceCandidates("gpu", a, a));
  EXPECT_FALSE(qv::compareDeviceCandidates("gpu", a, b) && qv::compareDeviceCandidates("gpu", b, a));
  // With the names equal the type rank decides: 4 goes before 3.
  EXPECT_TRUE(qv::compareDeviceCandidates("gpu", b, a));
}

TEST(DeviceChoice, ConfiguredDeviceNote) {
  EXPECT_EQ(qv::configuredDeviceNote("", {device("a", 1, 1, v13)}), "");
  EXPECT_EQ(qv::configuredDeviceNote("a", {device("a", 1, 1, v13)}), "");
  EXPECT_EQ(qv::configuredDeviceNote("Nope", {device("llvmpipe", 1, 1, v13)}),
            "Your config file asks for 'Nope'.\nThat graphics device could not be found.\nThis machine has 1 device "
            "available:\n * llvmpipe\nQVE will now try that one instead.");
  EXPECT_EQ(qv::configuredDeviceNote("Nope", {device("a", 1, 1, v13), device("b", 1, 1, v13)}),
            "Your config file asks for 'Nope'.\nThat graphics device could not be found.\nThis machine has 2 devices "
            "available:\n * a\n * b\nQVE will now try those instead.");
  // With no devices the list and the closing sentence about trying another are both dropped, and
  // the count takes the plural.
  EXPECT_EQ(qv::configuredDeviceNote("Nope", {}),
            "Your config file asks for 'Nope'.\nThat graphics device could not be found.\nThis machine has 0 devices "
            "available unfortunately.");
}

TEST(DeviceChoice, ApiVersionText) {
  EXPECT_EQ(qv::apiVersionError(v11), "Driver has Vulkan 1.1.0, but QVE requires Vulkan 1.2+");
  EXPECT_EQ(qv::apiVersionError(VK_MAKE_API_VERSION(0, 0, 9, 0)),
            "Driver has Vulkan 0.9.0, but QVE requires Vulkan 1.2+");
  EXPECT_EQ(qv::apiVersionError(v12), "");
  // Major 2 with minor 0 passes, so the minor number must not be compared on its own.
  EXPECT_EQ(qv::apiVersionError(VK_MAKE_API_VERSION(0, 2, 0, 0)), "");
}

VkQueueFamilyProperties family(VkQueueFlags flags) {
  VkQueueFamilyProperties f{};
  f.queueFlags = flags;
  f.queueCount = 1;
  return f;
}

TEST(DeviceChoice, QueueFamilies) {
  constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT,
                         S = VK_QUEUE_SPARSE_BINDING_BIT;
  struct Case {
    const char* what;
    std::vector<VkQueueFamilyProperties> families;
    std::vector<bool> present;
    // Indices into families; nullopt means no family qualified.
    std::optional<std::uint32_t> graphics, presentFamily, transfer;
    std::string error;
  };
  // In the "leaner" case both families can draw and present, but family 1 has two capability bits
  // against four for family 0, so it takes all three roles. In "no graphics" the present and
  // transfer choices are still filled in; only the graphics one stays empty.
  const std::vector<Case> cases = {
      {"one family serves all", {family(G | C | T)}, {true}, 0, 0, 0, ""},
      {"a transfer-only family takes the copies", {family(G | C | T | S), family(T)}, {true, false}, 0, 0, 1, ""},
      {"the leaner of two graphics families", {family(G | C | T | S), family(G | T)}, {true, true}, 1, 1, 1, ""},
      // A compute family without the transfer bit can still copy.
      {"compute implies transfer", {family(G), family(C)}, {true, false}, 0, 0, 1, ""},
      {"present on another family", {family(G | C | T), family(T)}, {false, true}, 0, 1, 1, ""},
      {"no graphics", {family(C | T)}, {true}, std::nullopt, 0, 0, "Invalid graphics queue"},
      {"no present", {family(G | C | T)}, {false}, 0, std::nullopt, 0, "Invalid present queue"},
  };
  for (const Case& c : cases) {
    qv::QueueFamilyChoice choice = qv::chooseQueueFamilies(c.families, c.present);
    EXPECT_EQ(choice.graphics, c.graphics) << c.what;
    EXPECT_EQ(choice.present, c.presentFamily) << c.what;
    EXPECT_EQ(choice.transfer, c.transfer) << c.what;
    EXPECT_EQ(qv::queueChoiceError(choice), c.error) << c.what;
  }
}

TEST(DeviceChoice, CoreFeatures) {
  VkPhysicalDeviceFeatures all;
  // VkPhysicalDeviceFeatures consists solely of VkBool32 members, so it can be filled as an array
  // without naming each feature.
  auto* each = reinterpret_cast<VkBool32*>(&all);
  for (std::size_t i = 0; i < sizeof all / sizeof(VkBool32); ++i) each[i] = VK_TRUE;
  // Left uninitialised on purpose of the check below: chooseCoreFeatures has to write every
  // member, or the memcmp would meet leftover values.
  VkPhysicalDeviceFeatures enabled;
  EXPECT_EQ(qv::chooseCoreFeatures(all, enabled), "");
  // Exactly the required and the wanted features are enabled.
  VkPhysicalDeviceFeatures expected{};
  expected.fillModeNonSolid = VK_TRUE;
  expected.samplerAnisotropy = VK_TRUE;
  EXPECT_EQ(std::memcmp(&enabled, &expected, sizeof expected), 0);

  VkPhysicalDeviceFeatures noAnisotropy = all;
  noAnisotropy.samplerAnisotropy = VK_FALSE;
  // Anisotropy is optional, so its absence is no error. The same output struct is reused, so the
  // VK_TRUE from the first call must be overwritten.
  EXPECT_EQ(qv::chooseCoreFeatures(noAnisotropy, enabled), "");
  EXPECT_FALSE(enabled.samplerAnisotropy);
  EXPECT_TRUE(enabled.fillModeNonSolid);

  VkPhysicalDeviceFeatures noFill = all;
  noFill.fillModeNonSolid = VK_FALSE;
  // Non-solid fill is required, so losing it alone gives the error.
  EXPECT_EQ(qv::chooseCoreFeatures(noFill, enabled), "Missing required features");
}

TEST(DeviceChoice, SurfaceFormat) {
  const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  auto choice = qv::chooseSurfaceFormat({{VK_FORMAT_R8G8B8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}});
  // B8G8R8A8 wins although it is listed second: preference counts, not the order of the list.
  EXPECT_EQ(choice.format.format, VK_FORMAT_B8G8R8A8_SRGB);
  EXPECT_TRUE(choice.standard);
  // A preferred format in another colour space does not count.
  choice = qv::chooseSurfaceFormat(
      {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}, {VK_FORMAT_R8G8B8A8_SRGB, srgb}});
  EXPECT_EQ(choice.format.format, VK_FORMAT_R8G8B8A8_SRGB);
  // With no preferred format on offer the choice falls back to what there is, and standard turns
  // false to report it.
  choice = qv::chooseSurfaceFormat({{VK_FORMAT_B8G8R8A8_UNORM, srgb}});
  EXPECT_EQ(choice.format.format, VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_FALSE(choice.standard);
}

}  // namespace
