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

namespace {

// The tree against a plain vector through a long random mix of insertions and removals at
// every position, ids reused: order, positions and lookups agree at every step.
TEST(BlobOrder, PositionTreeKeepsTheOrderOfAVector) {
  qv::PositionTree tree;
  std::vector<uint32_t> model;
  uint32_t seed = 12345;
  auto next = [&](size_t bound) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % bound);
  };
  for (int step = 0; step < 20000; ++step) {
    if (model.empty() || next(3) != 0) {
      size_t position = 1 + next(model.size() + 1);
      uint32_t id = tree.newNode();
      tree.insertAt(position, id);
      model.insert(model.begin() + static_cast<long>(position - 1), id);
    } else {
      size_t position = 1 + next(model.size());
      ASSERT_EQ(tree.positionOf(model[position - 1]), position);
      tree.erase(model[position - 1]);
      model.erase(model.begin() + static_cast<long>(position - 1));
    }
    ASSERT_EQ(tree.size(), model.size());
    if (step % 997 == 0 || model.size() < 8) {
      std::vector<uint32_t> walked;
      tree.forEach([&](uint32_t id) { walked.push_back(id); });
      ASSERT_EQ(walked, model) << "step " << step;
      for (size_t i = 1; i <= model.size(); ++i) {
        ASSERT_EQ(tree.at(i), model[i - 1]);
        ASSERT_EQ(tree.positionOf(model[i - 1]), i);
      }
    }
  }
  tree.clear();
  EXPECT_EQ(tree.size(), 0u);
  uint32_t id = tree.newNode();
  tree.insertAt(1, id);
  EXPECT_EQ(tree.at(1), id);
}

}  // namespace
