/*
 * Writes test images through libpng's simplified API.
 */
#include "support/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

namespace qvtest {

void writePng(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  std::filesystem::create_directories(path.parent_path());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 means tightly packed rows, so `rgba` must hold width * height * 4 bytes: 16
  // for a 2x2 image.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << image.message;
}

}  // namespace qvtest
