/*
 * Batches of input changes gather here in one shared list, each appended under a single lock.
 */
#include "core/input_changes.h"

namespace qv {

std::mutex inputChangeMutex;
std::vector<InputChange> pendingInputChanges;

void queueInputChanges(const std::vector<InputChange>& changes) {
  if (changes.empty()) return;
  // An empty batch has returned before this lock.
  std::lock_guard lock(inputChangeMutex);
  pendingInputChanges.insert(pendingInputChanges.end(), changes.begin(), changes.end());
}

}  // namespace qv
