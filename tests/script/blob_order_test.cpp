#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "script/blob_order.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

size_t insertAt(const std::vector<double>& depths, double d) {
  return qv::depthInsertPosition(depths.size(), d, [&](size_t i) { return depths[i - 1]; });
}

TEST(BlobOrder, InsertionPositions) {
  struct Case {
    std::vector<double> list;
    double depth;
    size_t position;
  };
  const std::vector<Case> cases = {
      {{}, 5, 1},
      {{2, 2}, 2, 1},           // the first probe is equal: before it
      {{1, 2}, 2, 3},           // found after moving right: after it
      {{1, 2, 2, 2, 3}, 2, 3},  // the middle probe is equal
      {{1, 2, 3}, 0, 1},
      {{1, 2, 3}, 4, 4},
      {{1, 3}, 2, 2},
      {{1, 2, 3}, NaN, 4},      // NaN always moves right
      {{NaN, 1}, 0, 2},         // a listed NaN is passed to the right
      {{-1, 0, 7.5}, 7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "list size " << c.list.size() << ", depth " << c.depth);
    EXPECT_EQ(insertAt(c.list, c.depth), c.position);
  }
}

// Entries are blob ids; `depths` is what each entry's depth reads now.
size_t findIn(const std::vector<double>& depths, double d, size_t blobAt) {
  return qv::findListedBlob(
      depths.size(), d, [&](size_t i) { return depths[i - 1]; }, [&](size_t i) { return i == blobAt; });
}

TEST(BlobOrder, FindsEveryListedBlob) {
  struct Case {
    std::vector<double> list;
    double depth;  // the depth the blob reads now
    size_t at;     // where it is listed (0: not listed)
  };
  const std::vector<Case> cases = {
      {{1, 2, 2, 2, 3}, 2, 2},  // run widened to the left
      {{1, 2, 2, 2, 3}, 2, 4},  // and to the right
      {{2, 2, 2, 2}, 2, 1},
      {{1, 2, 3}, 9, 2},        // depth changed after listing: found by identity
      {{1, 2, NaN}, NaN, 3},    // NaN never compares equal: found by identity
      {{1, 2, 3}, 2, 0},        // not listed at all
      {{}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "list size " << c.list.size() << ", depth " << c.depth << ", at " << c.at);
    EXPECT_EQ(findIn(c.list, c.depth, c.at), c.at);
  }
}

}  // namespace
