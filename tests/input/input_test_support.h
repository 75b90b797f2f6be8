#pragma once
// A fresh input subsystem per test, with the log captured, and small helpers for
// driving the step by hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/input_changes.h"
#include "input/input_plugin.h"
#include "input/input_source.h"
#include "input/input_step.h"
#include "support/log_capture.h"

namespace qvtest {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::resetInput();
    capture_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    qv::resetInput();
    capture_.reset();
  }

  std::string log() { return capture_->text(); }

  // A source of `ports` ports named p0, p1, ..., queued at time 0.
  static int32_t addSource(int ports, int32_t kind = qv::INPUT_OTHER) {
    std::vector<std::string> names;
    for (int i = 0; i < ports; ++i) names.push_back("p" + std::to_string(i));
    return qv::addInputSource(kind, "Test", "Test source", names, false, -1.0, 0);
  }

  static void change(int32_t source, int32_t port, double value, uint32_t time) {
    qv::queueInputChanges({{source, port, value, time}});
  }

  static size_t pendingChanges() {
    std::lock_guard lock(qv::inputChangeMutex);
    return qv::pendingInputChanges.size();
  }

 private:
  std::unique_ptr<LogCapture> capture_;
};

}  // namespace qvtest
