#pragma once
// The depth order of the active blob list, as pure searches over an indexed list, and the
// sequence that holds the list's order natively.
// Positions are 1-based, as in the Lua array that holds the list. `depthAt(i)` gives the
// depth of entry i (1..n); `isBlob(i)` tells whether entry i is the blob looked for.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv {

// Where a blob of depth d is inserted among n entries kept ascending by depth.
// Bisection that stops at the first equal depth it probes: the new blob lands directly
// before that entry when the search last moved left (or had not moved), directly after
// it when it last moved right. A NaN on either side moves right, so a NaN depth is
// appended at the end.
template <class DepthAt>
size_t depthInsertPosition(size_t n, double d, DepthAt&& depthAt) {
  size_t lo = 1, hi = n, position = 1;
  bool wentRight = false;
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    double c = depthAt(mid);
    if (d == c) return wentRight ? mid + 1 : mid;
    if (d < c) {
      hi = mid - 1;  // mid >= 1, so this never wraps
      position = mid;
      wentRight = false;
    } else {
      lo = mid + 1;
      position = mid + 1;
      wentRight = true;
    }
  }
  return position;
}

// The position of a blob of depth d in the list, or 0 when it is not there.
// First the depth search: the bisection above up to the first equal depth, widened to the
// whole run of consecutive entries of that depth, searched from its lowest index. When
// that fails (the blob's depth changed after it was listed, or it is NaN and never
// compares equal) the blob is looked for by identity over the whole list, so a listed
// blob can always be found again.
template <class DepthAt, class IsBlob>
size_t findListedBlob(size_t n, double d, DepthAt&& depthAt, IsBlob&& isBlob) {
  size_t lo = 1, hi = n;
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    double c = depthAt(mid);
    if (d == c) {
      size_t first = mid, last = mid;
      while (first > 1 && depthAt(first - 1) == d) --first;
      while (last < n && depthAt(last + 1) == d) ++last;
      for (size_t i = first; i <= last; ++i)
        if (isBlob(i)) return i;
      break;
    }
    if (d < c) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  for (size_t i = 1; i <= n; ++i)
    if (isBlob(i)) return i;
  return 0;
}

// Node ids kept in list order, with every position found in O(log n): a treap ordered by
// position (each node's place is the count of nodes before it), shaped by random
// priorities, so that entering or leaving the middle of a long list costs what it costs
// at the end. Ids are small integers from 1, reused after erase.
class PositionTree {
 public:
  size_t size() const { return root_ ? nodes_[root_].size : 0; }

  // A new id for insertAt, not yet in the sequence.
  uint32_t newNode() {
    uint32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[id] = Node{0, 0, 0, 1, nextPriority()};
    return id;
  }

  // Puts `id` (from newNode) at `position`, 1 to size() + 1.
  void insertAt(size_t position, uint32_t id) {
    auto [before, after] = split(root_, position - 1);
    root_ = merge(merge(before, id), after);
    nodes_[root_].parent = 0;
  }

  // The id at `position`, 1 to size().
  uint32_t at(size_t position) const {
    uint32_t t = root_;
    while (t) {
      const size_t left = sizeOf(nodes_[t].left);
      if (position <= left) {
        t = nodes_[t].left;
      } else if (position == left + 1) {
        return t;
      } else {
        position -= left + 1;
        t = nodes_[t].right;
      }
    }
    return 0;
  }

  size_t positionOf(uint32_t id) const {
    size_t position = sizeOf(nodes_[id].left) + 1;
    for (uint32_t x = id, p = nodes_[x].parent; p; x = p, p = nodes_[p].parent)
      if (nodes_[p].right == x) position += sizeOf(nodes_[p].left) + 1;
    return position;
  }

  // Takes `id` out of the sequence; the id may be given out again.
  void erase(uint32_t id) {
    const uint32_t parent = nodes_[id].parent;
    const uint32_t joined = merge(nodes_[id].left, nodes_[id].right);
    if (joined) nodes_[joined].parent = parent;
    if (!parent)
      root_ = joined;
    else if (nodes_[parent].left == id)
      nodes_[parent].left = joined;
    else
      nodes_[parent].right = joined;
    for (uint32_t x = parent; x; x = nodes_[x].parent) resize(x);
    free_.push_back(id);
  }

  void clear() {
    nodes_.assign(1, Node{});
    free_.clear();
    root_ = 0;
  }

  // Calls visit(id) for every id in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    std::vector<uint32_t> path;
    uint32_t t = root_;
    while (t || !path.empty()) {
      while (t) {
        path.push_back(t);
        t = nodes_[t].left;
      }
      t = path.back();
      path.pop_back();
      visit(t);
      t = nodes_[t].right;
    }
  }

 private:
  struct Node {
    uint32_t left = 0, right = 0, parent = 0;
    uint32_t size = 0;
    uint32_t priority = 0;
  };

  size_t sizeOf(uint32_t t) const { return t ? nodes_[t].size : 0; }

  void resize(uint32_t t) {
    Node& n = nodes_[t];
    n.size = static_cast<uint32_t>(1 + sizeOf(n.left) + sizeOf(n.right));
    if (n.left) nodes_[n.left].parent = t;
    if (n.right) nodes_[n.right].parent = t;
  }

  // The first `count` nodes of t, and the rest. Recursion as deep as the tree: about
  // 2 log2(n) levels.
  std::pair<uint32_t, uint32_t> split(uint32_t t, size_t count) {
    if (!t) return {0, 0};
    if (sizeOf(nodes_[t].left) >= count) {
      auto [a, b] = split(nodes_[t].left, count);
      nodes_[t].left = b;
      resize(t);
      if (a) nodes_[a].parent = 0;
      return {a, t};
    }
    auto [a, b] = split(nodes_[t].right, count - sizeOf(nodes_[t].left) - 1);
    nodes_[t].right = a;
    resize(t);
    if (b) nodes_[b].parent = 0;
    return {t, b};
  }

  uint32_t merge(uint32_t a, uint32_t b) {
    if (!a) return b;
    if (!b) return a;
    if (nodes_[a].priority > nodes_[b].priority) {
      nodes_[a].right = merge(nodes_[a].right, b);
      resize(a);
      return a;
    }
    nodes_[b].left = merge(a, nodes_[b].left);
    resize(b);
    return b;
  }

  uint32_t nextPriority() {  // xorshift32
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 17;
    seed_ ^= seed_ << 5;
    return seed_;
  }

  std::vector<Node> nodes_ = std::vector<Node>(1);  // id 0 is "no node"
  std::vector<uint32_t> free_;
  uint32_t root_ = 0;
  uint32_t seed_ = 2463534242u;
};

}  // namespace qv
