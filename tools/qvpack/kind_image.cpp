// The Image kind: a PNG becomes one image file of the engine's format.
//
// An entry of kinds.Image.resources:
//   {"name": "hero.png", "source": "images/hero.png"}
//   {"name": "hero.png{\"yFlip\":true}", "source": "images/hero.png", "palette": false, "runBits": 4, "lz4": true}
// The name is the resource name scripts open, settings included: the options that only
// the converter applies are part of the file key, so each combination is its own file.
// Row 0 of the stored picture is the PNG's bottom row (drawing has y pointing up);
// "yFlip" stores the top row first. "preMultiply" (on unless false) multiplies colour by
// alpha, in linear light for an sRGB texture; "bgColor" ([r, g, b], or true for black)
// lays the picture over that colour, opaque, blended in linear light likewise. "srgb"
// false (a linear texture) keeps the bytes' own products and is part of the file key. "palette", "runBits" (0 to 15) and "lz4"
// force an encoding; by default the smallest the format allows is chosen.

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "graphics/draw_math.h"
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

// One use of libpng's full interface: its input and output, and the message of the
// error that ended it.
struct LibpngCall {
  const std::string* in = nullptr;
  size_t at = 0;
  std::string* out = nullptr;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  std::string message;
  bool done = false;
};

[[noreturn]] void onLibpngError(png_structp png, png_const_charp message) {
  static_cast<LibpngCall*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void onLibpngWarning(png_structp, png_const_charp) {}

void readFromCall(png_structp png, png_bytep data, size_t size) {
  LibpngCall& call = *static_cast<LibpngCall*>(png_get_io_ptr(png));
  if (call.in->size() - call.at < size) png_error(png, "the file ends within its data");
  std::memcpy(data, call.in->data() + call.at, size);
  call.at += size;
}

void writeToCall(png_structp png, png_bytep data, size_t size) {
  static_cast<LibpngCall*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), size);
}

void flushNothing(png_structp) {}

// The same PNG without interlacing: the samples and the chunks that say what they mean
// (gAMA, sRGB, iCCP, cHRM, tRNS), at the same depth. libpng 1.6's simplified reader
// puts the rows of an interlaced 16-bit file in the wrong places; its full interface
// de-interlaces them right. False with call.message set when libpng refuses the file.
bool withoutInterlace(LibpngCall& call) {
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &call, onLibpngError, onLibpngWarning);
  png_infop readInfo = reader ? png_create_info_struct(reader) : nullptr;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &call, onLibpngError, onLibpngWarning);
  png_infop writeInfo = writer ? png_create_info_struct(writer) : nullptr;
  if (!readInfo || !writeInfo) {
    call.message = "out of memory";
  } else if (setjmp(png_jmpbuf(reader)) == 0 && setjmp(png_jmpbuf(writer)) == 0) {
    png_set_read_fn(reader, &call, readFromCall);
    png_read_info(reader, readInfo);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(reader, readInfo, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    png_set_interlace_handling(reader);
    png_read_update_info(reader, readInfo);
    const size_t rowBytes = png_get_rowbytes(reader, readInfo);
    call.pixels.resize(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y) call.rows.push_back(call.pixels.data() + y * rowBytes);
    png_read_image(reader, call.rows.data());
    png_read_end(reader, nullptr);

    png_set_write_fn(writer, &call, writeToCall, flushNothing);
    // What the reader accepted is written back as it stands.
    png_set_benign_errors(writer, 1);
    png_set_IHDR(writer, writeInfo, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(reader, readInfo, &gamma)) png_set_gAMA_fixed(writer, writeInfo, gamma);
    png_fixed_point white[2], red[2], green[2], blue[2];
    if (png_get_cHRM_fixed(reader, readInfo, &white[0], &white[1], &red[0], &red[1], &green[0], &green[1], &blue[0],
                           &blue[1]))
      png_set_cHRM_fixed(writer, writeInfo, white[0], white[1], red[0], red[1], green[0], green[1], blue[0], blue[1]);
    int intent = 0;
    if (png_get_sRGB(reader, readInfo, &intent)) png_set_sRGB(writer, writeInfo, intent);
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(reader, readInfo, &profileName, &profileCompression, &profile, &profileLength))
      png_set_iCCP(writer, writeInfo, profileName, profileCompression, profile, profileLength);
    png_bytep transparentIndices = nullptr;
    int transparentCount = 0;
    png_color_16p transparentColour = nullptr;
    if (png_get_tRNS(reader, readInfo, &transparentIndices, &transparentCount, &transparentColour))
      png_set_tRNS(writer, writeInfo, transparentIndices, transparentCount, transparentColour);
    // Read once, right away: the least time spent compressing.
    png_set_compression_level(writer, 1);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(writer, writeInfo);
    png_write_image(writer, call.rows.data());
    png_write_end(writer, nullptr);
    call.done = true;
  }
  png_destroy_read_struct(&reader, &readInfo, nullptr);
  png_destroy_write_struct(&writer, &writeInfo);
  return call.done;
}

Picture readPng(const std::string& path, bool topRowFirst, const std::string& descriptionFile,
                const std::string& field) {
  std::string file;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(descriptionFile, field, "cannot read the PNG " + path + ": " + std::strerror(errno));
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) refuse(descriptionFile, field, "cannot read the PNG " + path + ": a read error");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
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
  // The header is the file's first chunk (the reader has checked it): its bit depth is
  // byte 24, its interlace method byte 28.
  std::string plain;
  if (uint8_t(file[24]) == 16 && file[28] == 1) {
    png_image_free(&image);
    LibpngCall call;
    call.in = &file;
    call.out = &plain;
    if (!withoutInterlace(call)) refuse(descriptionFile, field, "cannot read the PNG " + path + ": " + call.message);
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, plain.data(), plain.size()))
      refuse(descriptionFile, field, "cannot read the PNG " + path + ": " + image.message);
  }
  image.format = PNG_FORMAT_BGRA;
  // A PNG's samples are sRGB-encoded unless a chunk says otherwise; without this flag
  // libpng takes 16-bit samples for linear light.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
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

// premultiplied[a][c]: colour byte c at alpha byte a, multiplied in linear light (the
// value decoded from sRGB, times a / 255, encoded back and rounded to the nearest byte),
// as the engine's sRGB textures are sampled and blended.
const std::vector<std::array<uint8_t, 256>>& linearLightPremultiplied() {
  static const std::vector<std::array<uint8_t, 256>> table = [] {
    std::vector<std::array<uint8_t, 256>> t(256);
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) {
        const double linear = qv::srgbToLinear(c / 255.0) * (a / 255.0);
        t[a][c] = uint8_t(std::lround(std::clamp(qv::linearToSrgb(linear), 0.0, 1.0) * 255.0));
      }
    return t;
  }();
  return table;
}

// over[a][c]: colour byte c at alpha byte a laid over the opaque background byte `under`,
// blended in linear light for an sRGB texture (as the engine blends the same picture drawn
// over that colour) and as the bytes stand for a linear one, which is sampled as it is.
std::vector<std::array<uint8_t, 256>> flattenedOver(uint8_t under, bool srgb) {
  std::vector<std::array<uint8_t, 256>> t(256);
  const double below = srgb ? qv::srgbToLinear(under / 255.0) : under / 255.0;
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned c = 0; c < 256; ++c) {
      if (!srgb) {
        t[a][c] = uint8_t((c * a + under * (255 - a) + 127) / 255);
        continue;
      }
      const double alpha = a / 255.0;
      const double linear = qv::srgbToLinear(c / 255.0) * alpha + below * (1.0 - alpha);
      t[a][c] = uint8_t(std::lround(std::clamp(qv::linearToSrgb(linear), 0.0, 1.0) * 255.0));
    }
  return t;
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
  const std::vector<std::array<uint8_t, 256>>& premultiplied = linearLightPremultiplied();
  // The picture over the colour: blue, green, red are bytes 0-2, bgColor is r, g, b.
  std::vector<std::array<uint8_t, 256>> over[3];
  if (options.bgColorPresent)
    for (unsigned c = 0; c < 3; ++c) over[c] = flattenedOver(options.bgColor[2 - c], options.srgb);
  for (size_t i = 0; i < picture.bgra.size(); i += 4) {
    uint8_t* p = &picture.bgra[i];
    if (options.bgColorPresent) {
      for (unsigned c = 0; c < 3; ++c) p[c] = over[c][p[3]][p[c]];
      p[3] = 255;
    } else if (options.preMultiply && options.srgb) {
      for (unsigned c = 0; c < 3; ++c) p[c] = premultiplied[p[3]][p[c]];
    } else if (options.preMultiply) {
      // A linear texture ("spinMap", "alphaMap", "srgb" false) is sampled as it stands.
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
