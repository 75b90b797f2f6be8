/*
 * Pins the hash that turns a resource's key string into a decimal file key to fixed values, and
 * checks that similar names get different keys.
 */
#include "resources/resource_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct KeyCase {
  std::string text;
  std::string key;
};

TEST(ResourceKey, IsTheDecimalCrc64OfTheKeyString) {
  const std::vector<KeyCase> cases = {
      {"", "0"},
      {"123456789", "7800480153909949255"},  // the CRC-64/ECMA-182 check value 0x6C40DF5F0B497347
      {"a", "6093108618008534114"},
      {std::string("\0", 1), "0"},  // zero bytes into a zero register stay zero
      {std::string("\xff", 1), std::to_string(0x9AFCE626CE85B507ull)},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::hashResourceKey(c.text), c.key) << c.text;
}

TEST(ResourceKey, KeysDifferForDifferentNames) {
  EXPECT_NE(qv::hashResourceKey("images/hero.png"), qv::hashResourceKey("images/hero.pnh"));
  // The same bytes in another order: a plain sum would give both names one key.
  EXPECT_NE(qv::hashResourceKey("ab"), qv::hashResourceKey("ba"));
}

}  // namespace
