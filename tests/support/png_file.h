#pragma once
// PNG fixtures written at test time, for the packer's image sources.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvtest {

// Writes `rgba` (width x height pixels, top row first) as a PNG, making its folder.
void writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

}  // namespace qvtest
