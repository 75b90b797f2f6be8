// Material definitions over outside text: the JSON a game developer writes in game.json
// (qvpack reads it) and the name a script opens a material by (the engine reads it), both
// split as resource names and read as definitions.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "graphics/material_definition.h"
#include "resources/resource_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  static const std::string good =
      R"({"shaper":"*Solid2D","painter":"*Solid","topology":"lineStrip","fillMode":"lines","clear":true,"screen":"true"})";
  const std::string text = qvfuzz::fileFromInput(good, data, size);
  Json::Value settings;
  qv::splitResourceName(text, settings);
  qv::MaterialDefinition definition;
  if (!qv::readMaterialDefinition(settings, definition)) return 0;
  // Only the words' values come through.
  if (definition.fillMode < 0 || definition.fillMode > 2 || definition.topology < 0 || definition.topology > 5)
    __builtin_trap();
  qv::painterResourceName(definition.painter, {});
  return 0;
}
