// The Image kind: a PNG becomes one image file of the engine's format.
//
// An entry of kinds.Image.resources:
//   {"name": "hero.png", "source": "images/hero.png"}
//   {"name": "hero.png{\"yFlip\":true}", "source": "images/hero.png", "palette": false, "runBits": 4, "lz4": true}
// The name is the resource name scripts open, settings included: the options that only
// the converter applies are part of the file key, so each combination is its own file.
// Row 0 of the stored picture is the PNG's bottom row (drawing has y pointing up);
// "yFlip" stores the top row first. "preMultiply" (on unless false) multiplies colour by
// alpha; "bgColor" ([r, g, b], or true for black) lays the picture over that colour,
// opaque. "palette", "runBits" (0 to 15) and "lz4" force an encoding; by default the
// smallest the format allows is chosen.

#include <png.h>

#include <algorithm>
#include <vector>

#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "kind_fields.h"
#include "kinds.h"
#include "pack_error.h"
#include "resources/game_setup.h"
#include "resources/resource_registry.h"

namespace qvpack {
namespace {

const size_t imageKind = size_t(std::find(qv::setupKindOrder.begin(), qv::setupKindOrder.end(), "Image") -
                                qv::setupKindOrder.begin());

// The largest side the engine's devices hold for a 2D image (the common Vulkan limit):
// a larger picture packs but never loads.
constexpr uint32_t kLargestImageSide = 16384;

struct Picture {
  std::vector<uint8_t> bgra;
  uint32_t width = 0, height = 0;
};

Picture readPng(const std::string& path, bool topRowFirst, const std::string& descriptionFile,
                const std::string& field) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    refuse(descriptionFile, field, "cannot read the PNG " + path + ": " + image.message);
  // The header's size, checked before anything is sized from it: a small damaged file
  // may claim a picture of gigabytes.
  if (image.width > kLargestImageSide || image.height > kLargestImageSide) {
    const std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
    png_image_free(&image);
    refuse(descriptionFile, field,
           "the PNG " + path + " is " + size + ", larger than the engine loads (" +
               std::to_string(kLargestImageSide) + " on a side)");
  }
  image.format = PNG_FORMAT_BGRA;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.bgra.resize(PNG_IMAGE_SIZE(image));
  // A negative row stride fills the buffer from the PNG's last row up.
  const png_int_32 stride = png_int_32(PNG_IMAGE_ROW_STRIDE(image));
  if (!png_image_finish_read(&image, nullptr, picture.bgra.data(), topRowFirst ? stride : -stride, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    refuse(descriptionFile, field, "cannot read the PNG " + path + ": " + message);
  }
  return picture;
}

int choice(const Json::Value& entry, const char* key, int most, const KindInput& input) {
  const Json::Value& value = entry[key];
  if (value.isNull()) return -1;
  if (most == 1) {
    if (!value.isBool()) refuse(input.descriptionFile, input.field + "." + key, "expected true or false");
    return value.asBool() ? 1 : 0;
  }
  if (!value.isUInt() || value.asUInt() > unsigned(most))
    refuse(input.descriptionFile, input.field + "." + key, "expected an integer from 0 to " + std::to_string(most));
  return int(value.asUInt());
}

}  // namespace

PackedFile packImageFile(const KindInput& input, const std::string& field, const std::string& name,
                         const std::filesystem::path& source, const Json::Value& entry) {
  Json::Value settings;
  qv::splitResourceName(name, settings);
  const qv::ImageOptions options = qv::readImageOptions(settings);
  if (options.chunk != 65535) refuse(input.descriptionFile, field + ".name", "a chunk image has no file: it is rendered from its map");

  qv::ImageEncoding encoding;
  encoding.palette = choice(entry, "palette", 1, input);
  encoding.runBits = choice(entry, "runBits", 15, input);
  encoding.lz4 = choice(entry, "lz4", 1, input);

  Picture picture = readPng(source.string(), options.yFlip, input.descriptionFile, field + ".source");
  for (size_t i = 0; i < picture.bgra.size(); i += 4) {
    uint8_t* p = &picture.bgra[i];
    if (options.bgColorPresent) {
      // The picture over the colour (blue, green, red are bytes 0-2; bgColor is r, g, b).
      const unsigned a = p[3];
      for (unsigned c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + options.bgColor[2 - c] * (255 - a) + 127) / 255);
      p[3] = 255;
    } else if (options.preMultiply) {
      for (unsigned c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
    }
  }
  std::string file = qv::encodeImageFile(picture.bgra.data(), picture.width, picture.height, encoding);
  if (file.empty()) refuse(input.descriptionFile, field + ".source", source.string() + " is an empty picture");
  return PackedFile{imageFileKey(*input.context, name), std::move(file), source.string()};
}

uint64_t imageFileKey(const PackContext& context, const std::string& name) {
  Json::Value settings;
  qv::splitResourceName(name, settings);
  const std::string folder = context.kindFolders.size() > imageKind ? context.kindFolders[imageKind] : "";
  return fileKeyOf(qv::imageKeyText(kindKeyInput(folder, name), qv::readImageOptions(settings)));
}

void packImage(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source", "palette", "runBits", "lz4"});
  const std::string name = nonEmptyString(input, "name");
  const std::string source = nonEmptyString(input, "source");
  out.push_back(packImageFile(input, input.field, name, input.gameFolder / source, input.entry));
}

}  // namespace qvpack
