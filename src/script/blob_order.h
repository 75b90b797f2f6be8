#pragma once
// The depth order of the active blob list, as pure searches over an indexed list.
// Positions are 1-based, as in the Lua array that holds the list. `depthAt(i)` gives the
// depth of entry i (1..n); `isBlob(i)` tells whether entry i is the blob looked for.

#include <cstddef>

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

}  // namespace qv
