#pragma once
// The instance counts of the draws that canvases record. While a RecordedDraws is alive,
// volk's vkCmdDraw pointer goes through it, and every draw is passed on with one instance:
// a test can ask for counts that would keep the software device busy for hours.
#include <cstdint>
#include <vector>

#include "graphics/vulkan/vulkan.h"

namespace qvtest {

class RecordedDraws {
 public:
  RecordedDraws() : real_(vkCmdDraw) {
    active_ = this;
    vkCmdDraw = &record;
  }
  ~RecordedDraws() {
    vkCmdDraw = real_;
    active_ = nullptr;
  }
  RecordedDraws(const RecordedDraws&) = delete;
  RecordedDraws& operator=(const RecordedDraws&) = delete;

  std::vector<std::uint32_t> instanceCounts;  // in recording order

 private:
  static void VKAPI_CALL record(VkCommandBuffer commands, std::uint32_t vertexCount, std::uint32_t instanceCount,
                                std::uint32_t firstVertex, std::uint32_t firstInstance) {
    active_->instanceCounts.push_back(instanceCount);
    active_->real_(commands, vertexCount, 1, firstVertex, firstInstance);
  }
  PFN_vkCmdDraw real_;
  static inline RecordedDraws* active_ = nullptr;
};

}  // namespace qvtest
