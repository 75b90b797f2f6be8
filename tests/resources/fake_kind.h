#pragma once
// A resource kind for tests: it loads no file, links whatever the test asks for, counts
// loads and frees, and can hold a loader or a free function at a gate so a test can force
// one interleaving of the loader threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "support/log_capture.h"

namespace qvtest {

// A latch that the first thread to arrive stops at until the test opens it.
class Gate {
 public:
  void pass(const std::string& who) {
    std::unique_lock lock(mutex_);
    if (used_) return;  // only the first arrival stops
    used_ = true;
    arrived_ = who;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // The name of the record whose thread arrived, or "" after the timeout (generous: a busy
  // machine under ThreadSanitizer may take seconds to get a loader thread there).
  std::string awaitArrival(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !arrived_.empty(); });
    return arrived_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false;
  bool open_ = false;
  std::string arrived_;
};

struct FakeData {
  std::string name;
};

struct FakeLink {
  std::string name;
  bool hard;
};

class FakeKind {
 public:
  explicit FakeKind(std::string kindName = "Fake") : kindName(std::move(kindName)) {}
  const std::string kindName;

  // Registers the kind; a finisher makes its loads wait for finishLoadedResources.
  void registerKind(std::function<void()> finisher = nullptr) {
    qv::ResourceFinisher finish;
    if (finisher) finish = [finisher](void*) { finisher(); };
    qv::registerFinishingResourceKind(
        kindName, [this](const std::string& input, qv::Resource*) { return keyed(input); },
        [this](const std::string& key, qv::Resource* record) { return load(key, record); },
        std::move(finish), [this](void* data) { release(data); });
  }

  // Registers the kind with a finisher told the name of each record it finishes ("" for
  // a failed load).
  void registerNamedFinisher(std::function<void(const std::string&)> finisher) {
    qv::registerFinishingResourceKind(
        kindName, [this](const std::string& input, qv::Resource*) { return keyed(input); },
        [this](const std::string& key, qv::Resource* record) { return load(key, record); },
        [finisher](void* data) { finisher(data ? static_cast<FakeData*>(data)->name : ""); },
        [this](void* data) { release(data); });
  }

  void link(const std::string& from, const std::string& to, bool hard = false) {
    std::lock_guard lock(mutex_);
    links_[from].push_back({to, hard});
  }
  // Called inside the loader, after the links: the test looks at the world from there.
  void onLoad(const std::string& name, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onLoad_[name] = std::move(action);
  }
  void holdLoadAt(Gate* gate, const std::string& name) {
    std::lock_guard lock(mutex_);
    loadGates_[name] = gate;
  }
  // Stops the first free of any record (or of `name`) at the gate.
  void holdFreeAt(Gate* gate, const std::string& name = "") {
    std::lock_guard lock(mutex_);
    freeGate_ = gate;
    freeGateName_ = name;
  }
  void failLoadsOf(const std::string& name) {
    std::lock_guard lock(mutex_);
    failing_.insert(name);
  }

  int loads(const std::string& name) {
    std::lock_guard lock(mutex_);
    return loadCounts_[name];
  }
  int frees(const std::string& name) {
    std::lock_guard lock(mutex_);
    return freeCounts_[name];
  }
  std::vector<std::string> freeOrder() {
    std::lock_guard lock(mutex_);
    return freeOrder_;
  }
  std::vector<std::string> keyInputs() {
    std::lock_guard lock(mutex_);
    return keyInputs_;
  }
  int liveData() { return live_.load(); }

  // Data the resource system left open when it stopped (records are gone, data is not).
  void freeLeftovers() {
    std::lock_guard lock(mutex_);
    for (FakeData* data : liveSet_) delete data;
    live_ -= static_cast<int>(liveSet_.size());
    liveSet_.clear();
  }

 private:
  std::string keyed(const std::string& input) {
    std::lock_guard lock(mutex_);
    keyInputs_.push_back(input);
    return "FAKE" + input;
  }

  void* load(const std::string&, qv::Resource* record) {
    const std::string name = record->canonicalName;
    std::vector<FakeLink> links;
    std::function<void()> action;
    Gate* gate = nullptr;
    bool fail = false;
    {
      std::lock_guard lock(mutex_);
      ++loadCounts_[name];
      links = links_[name];
      if (auto found = onLoad_.find(name); found != onLoad_.end()) action = found->second;
      if (auto found = loadGates_.find(name); found != loadGates_.end()) gate = found->second;
      fail = failing_.count(name) > 0;
    }
    if (gate) gate->pass(name);
    for (const FakeLink& link : links) {
      qv::Resource* dependency = qv::findOrCreateResource(kindName, link.name);
      if (link.hard)
        qv::addHardDependency(record, dependency, true);
      else
        qv::addDependency(record, dependency);
    }
    if (action) action();
    if (fail) return nullptr;
    auto* data = new FakeData{name};
    std::lock_guard lock(mutex_);
    liveSet_.insert(data);
    ++live_;
    return data;
  }

  void release(void* raw) {
    auto* data = static_cast<FakeData*>(raw);
    if (!data) return;
    Gate* gate = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (freeGate_ && (freeGateName_.empty() || freeGateName_ == data->name)) {
        gate = freeGate_;
        freeGate_ = nullptr;
      }
    }
    if (gate) gate->pass(data->name);
    std::lock_guard lock(mutex_);
    ++freeCounts_[data->name];
    freeOrder_.push_back(data->name);
    liveSet_.erase(data);
    --live_;
    delete data;
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<FakeLink>> links_;
  std::map<std::string, std::function<void()>> onLoad_;
  std::map<std::string, Gate*> loadGates_;
  Gate* freeGate_ = nullptr;
  std::string freeGateName_;
  std::set<std::string> failing_;
  std::map<std::string, int> loadCounts_;
  std::map<std::string, int> freeCounts_;
  std::vector<std::string> freeOrder_;
  std::vector<std::string> keyInputs_;
  std::set<FakeData*> liveSet_;
  std::atomic<int> live_{0};
};

inline qv::ResourceState stateOf(qv::Resource* record) {
  std::lock_guard lock(record->mutex);
  return record->state;
}

inline bool hasData(qv::Resource* record) {
  std::lock_guard lock(record->mutex);
  return record->loadedData != nullptr;
}

inline uint64_t refcountOf(qv::Resource* record) {
  std::lock_guard lock(qv::resourceMutex);
  return record->refcount;
}

// Runs the completion step until the loader threads are idle; false after the timeout.
inline bool settleResources(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    qv::finishLoadedResources();
    if (qv::resourceSystemIdle()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Runs `work` on a thread of its own; false when it has not ended within the timeout (the
// thread is then abandoned, so a deadlock fails the test instead of hanging the run).
inline bool finishesWithin(std::chrono::milliseconds timeout, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(timeout) == std::future_status::ready;
}

}  // namespace qvtest
