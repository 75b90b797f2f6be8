#pragma once
// The native records of one kind of Lua object whose finaliser frees them.
//
// Lua does not run every such finaliser: an object made by a finaliser while the state
// closes never gets one (Lua marks nothing for finalisation once lua_close has begun),
// and a class instance whose V_ a script replaced with raw access hands its finaliser
// some other value, so the record is never found. A kind lists each record from the
// moment an object owns it until its one free path takes it out; whatever is still
// listed when the kind's subsystem shuts down, after the Lua state is closed, goes
// through the same free path then. Game thread only, and the shutdown after it.

#include <cstddef>
#include <unordered_set>

namespace qv {

template <class Record>
class LiveRecords {
 public:
  void add(Record* record) { live_.insert(record); }

  // True when `record` was listed, so the caller frees it now; false when it was freed
  // already (a finaliser handed another object's record, or a second copy of V_).
  bool remove(Record* record) { return live_.erase(record) != 0; }

  bool empty() const { return live_.empty(); }
  bool contains(Record* record) const { return live_.count(record) != 0; }
  std::size_t size() const { return live_.size(); }
  auto begin() const { return live_.begin(); }
  auto end() const { return live_.end(); }

  // Hands every record still listed to `free`, the kind's own free path (its remove of
  // the record then finds nothing), and leaves the list empty.
  template <class Free>
  void freeAll(Free&& free) {
    while (!live_.empty()) {
      Record* record = *live_.begin();
      live_.erase(live_.begin());
      free(record);
    }
  }

 private:
  std::unordered_set<Record*> live_;
};

}  // namespace qv
