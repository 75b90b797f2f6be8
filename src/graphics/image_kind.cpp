#include "graphics/image_kind.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/log.h"
#include "graphics/image_file.h"
#include "graphics/vulkan/texture_image.h"
#include "io/stream.h"
#include "resources/archive_format.h"
#include "resources/game_sources.h"
#include "resources/missing_files.h"
#include "resources/resource_registry.h"

namespace qv {
namespace {

std::atomic<ChunkImageRenderer> chunkRenderer{nullptr};

// The option's text as the JSON reader gives it; arrays and objects have none.
bool optionText(const Json::Value& settings, const char* key, std::string& out) {
  if (!settings.isObject() || !settings.isMember(key)) return false;
  const Json::Value& value = settings[key];
  if (value.isArray() || value.isObject()) return false;
  out = value.asString();
  return true;
}

bool optionFlag(const Json::Value& settings, const char* key, bool fallback) {
  std::string text;
  return optionText(settings, key, text) ? text == "true" : fallback;
}

uint8_t lowByte(const Json::Value& value) {
  if (value.isArray() || value.isObject()) return 0;
  return uint8_t(std::strtoll(value.asString().c_str(), nullptr, 10));
}

const char* word(bool on) { return on ? "true" : "false"; }

}  // namespace

ImageOptions readImageOptions(const Json::Value& settings) {
  ImageOptions o;
  std::string text;
  if (optionText(settings, "chunk", text)) {
    const Json::Value& chunk = settings["chunk"];
    o.chunk = chunk.isNumeric() ? uint16_t(int64_t(chunk.asDouble())) : uint16_t(std::strtoll(text.c_str(), nullptr, 10));
  }
  o.spinMap = optionFlag(settings, "spinMap", false);
  o.alphaMap = optionFlag(settings, "alphaMap", false);
  // An "alphaMap" (a bitmap font's page) is coverage in its alpha, which every format keeps
  // linear, and the artist's colour beside it (a shadow, an outline, a mid-tone glyph),
  // sRGB as in any other picture: read as linear, a grey 128 showed 188. So it is sRGB
  // unless "srgb" says otherwise; only a spin map is data.
  o.srgb = optionFlag(settings, "srgb", true) && !o.spinMap;
  o.yFlip = optionFlag(settings, "yFlip", false);
  o.preMultiply = optionFlag(settings, "preMultiply", true);
  if (settings.isObject() && settings.isMember("bgColor")) {
    const Json::Value& bg = settings["bgColor"];
    if (bg.isArray() && bg.size() >= 3) {
      o.bgColorPresent = true;
      for (Json::ArrayIndex i = 0; i < 3; ++i) o.bgColor[i] = lowByte(bg[i]);
    } else if (optionText(settings, "bgColor", text) && text == "true") {
      o.bgColorTrue = o.bgColorPresent = true;
    }
  }
  return o;
}

std::string imageKeyText(const std::string& keyInput, const ImageOptions& o) {
  if (o.chunk != 65535) return {};
  std::string key = std::string(imageKeyPrefix) + keyInput;
  for (bool on : {o.yFlip, o.alphaMap, o.bgColorTrue, o.bgColorPresent, o.preMultiply, o.spinMap}) key += word(on);
  key += std::to_string(o.bgColor[0]) + "_" + std::to_string(o.bgColor[1]) + "_" + std::to_string(o.bgColor[2]);
  // "srgb" false changes the stored bytes (colour is premultiplied, and laid over
  // "bgColor", as the texture kind samples it), so it names a file of its own; the word is
  // added only then, so every other spelling keeps the key it always had. With "spinMap"
  // the texture is linear whatever "srgb" says, and that is in the key.
  if (!o.srgb && !o.spinMap) key += "_linear";
  return key;
}

std::string imageFileName(const std::string& keyInput, Resource* resource) {
  return imageKeyText(keyInput, readImageOptions(resource ? resource->settings : Json::Value()));
}

TextureImage* loadImageFile(const std::string& fileKey, bool srgb, int& code) {
  Stream* file = openGameFile(fileKey);
  if (isNullStream(file)) {
    code = kImageMissing;
    return nullptr;
  }
  const int64_t length = streamLength(*file);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(std::max<int64_t>(length, 1))]);
  if (!bytes) {
    closeStream(file);
    code = kImageNoFileMemory;
    return nullptr;
  }
  const uint64_t got = length > 0 ? file->read(bytes.get(), uint64_t(length)) : 0;
  closeStream(file);

  TextureImage* texture = newTextureImage();
  if (texture == nullptr) {
    logError("OOM");
    code = kImageNoFileMemory;
    return nullptr;
  }
  PixelBuffer* pixels = nullptr;
  code = decodeImageFile(bytes.get(), got, [&pixels](uint32_t width, uint32_t height) -> uint8_t* {
    pixels = createPixelBuffer(width, height);
    return pixels ? pixels->data : nullptr;
  });
  bytes.reset();
  if (code == kImageLoaded) code = createTextureImage(pixels, srgb, *texture);
  if (code != kImageLoaded) {
    freePixelBuffer(pixels);
    freeTextureImage(texture);
    return nullptr;
  }
  return texture;
}

void* loadImage(const std::string& fileKey, Resource* resource) {
  const ImageOptions options = readImageOptions(resource->settings);
  int code = kImageLoaded;
  if (options.chunk == 65535) return loadImageFile(fileKey, options.srgb, code);
  ChunkImageRenderer renderer = chunkRenderer.load();
  if (renderer == nullptr) return nullptr;  // no tile maps: no map is loaded (code 1)
  TextureImage* texture = newTextureImage();
  if (texture == nullptr) {
    logError("OOM");
    return nullptr;
  }
  if (renderer(resource, options.chunk, *texture) != kImageLoaded) {
    freeTextureImage(texture);
    return nullptr;
  }
  return texture;
}

void setChunkImageRenderer(ChunkImageRenderer renderer) { chunkRenderer.store(renderer); }

void registerImageKind() {
  registerResourceKind("Image", imageFileName, loadImage, unloadImage);
  reportMissingFiles("Image");
}

}  // namespace qv
