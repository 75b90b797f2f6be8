/*
 * Runs two tables of cases, one through the check of required and optional names against a list of
 * records, the other through the version formatter, comparing whole results so that wording, order
 * and punctuation all count.
 */
#include <gtest/gtest.h>

#include "graphics/vulkan/instance.h"

namespace {

using qv::NameSet;

struct Record {
  std::string name;
};
std::string nameOf(const Record& record) { return record.name; }

struct NamesCase {
  const char* what;
  NameSet required, optional;
  std::vector<Record> available;
  // The complete message expected; empty when no required name is missing.
  std::string error;
  NameSet enabled;
};

TEST(VulkanNames, RequiredAndOptionalNames) {
  const std::vector<NamesCase> cases = {
      {"nothing asked, nothing there", {}, {}, {}, "", {}},
      {"optional names found are enabled", {}, {"b", "c"}, {{"a"}, {"b"}}, "", {"b"}},
      {"required and optional", {"x"}, {"b"}, {{"b"}, {"x"}}, "", {"b", "x"}},
      {"one missing",
       {"VK_KHR_swapchain"},
       {},
       {{"other"}},
       "is missing required extension:\n      VK_KHR_swapchain\n * Sorry about that",
       {}},
      // Missing names in byte order, the kind word in the plural; only optional names stay enabled.
      {"two missing",
       {"VK_KHR_win32_surface", "VK_KHR_surface"},
       {"b"},
       {{"b"}},
       "is missing required extensions:\n      VK_KHR_surface\n      VK_KHR_win32_surface\n * Sorry about that",
       {"b"}},
  };
  for (const NamesCase& c : cases) {
    // Starts with a leftover name so that a check which only added to the set would fail: the
    // first case expects it empty.
    NameSet enabled{"stale"};
    std::string error =
        qv::checkRequiredNames<Record>("extension", c.required, c.optional, c.available, enabled, nameOf);
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(enabled, c.enabled) << c.what;
  }
}

TEST(VulkanNames, VersionText) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {VK_MAKE_API_VERSION(0, 1, 3, 280), "1.3.280"},
      {qv::kEngineVulkanVersion, "5.61.545"},
      {0x00400000u, "1.0.0"},
      {VK_MAKE_API_VERSION(7, 1, 2, 0), "1.2.0"},  // variant bits ignored
  };
  for (const auto& [version, text] : cases) EXPECT_EQ(qv::formatVulkanVersion(version), text);
  // 5 << 22 | 61 << 12 | 545. The text above leaves out the variant bits, so only this comparison
  // would notice a change in them.
  EXPECT_EQ(qv::kEngineVulkanVersion, 0x0143D221u);
}

}  // namespace
