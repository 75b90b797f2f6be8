/*
 * Pins down how material definitions are read and named: the built-in table, the defaults and
 * accepted values of each key, and the painter names built from shaper outputs. Most checks send
 * JSON text through the resource name splitter into the definition reader, then compare the
 * fields. The last test reads the engine's game description from the source tree and holds the
 * built-in painter and shaper tables against it.
 */
#include "graphics/material_definition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resources/resource_registry.h"

namespace {

// The JSON is passed as a whole resource name with nothing before the settings, so it is parsed
// just as settings in a real name are. The returned name is not needed here.
Json::Value settingsOf(const std::string& json) {
  Json::Value settings;
  qv::splitResourceName(json, settings);
  return settings;
}

TEST(MaterialDefinition, TheBuiltInTableInRegistrationOrder) {
  const auto& table = qv::builtinMaterials();
  // 105 is 13 rows of 8 variants plus *Erase2D, which is why the spot checks below fall on 8
  // (second row), 96 (thirteenth row) and 104 (the last entry).
  ASSERT_EQ(table.size(), 105u);
  std::set<std::string> names;
  for (const auto& builtin : table) names.insert(builtin.shortName);
  EXPECT_EQ(names.size(), 105u);

  // Within a row: Screen off then on, within that Dyed, within that Clear.
  const char* firstRow[] = {"*PixelUpscale2D",       "*ClearPixelUpscale2D",       "*DyedPixelUpscale2D",
                            "*ClearDyedPixelUpscale2D", "*PixelUpscale2DScreen",   "*ClearPixelUpscale2DScreen",
                            "*DyedPixelUpscale2DScreen", "*ClearDyedPixelUpscale2DScreen"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(table[i].shortName, firstRow[i]);
  EXPECT_EQ(table[8].shortName, "*Texture2D");
  EXPECT_EQ(table[96].shortName, "*LineStrip2D");
  EXPECT_EQ(table[104].shortName, "*Erase2D");
  EXPECT_EQ(table[104].definition, R"({"shaper":"*Solid2D","painter":"*Erase"})");

  // Definitions are compared as text, so key order and spacing count. A key is written only where
  // it differs from the defaults: *Texture2D is an empty object, while a Screen variant needs both
  // screen on and canvas2D off.
  const std::pair<const char*, const char*> examples[] = {
      {"*Texture2D", "{}"},
      {"*ClearDyedTexture2D", R"({"painter":"*DyedTexture","clear":true})"},
      {"*PixelUpscale2DScreen", R"({"painter":"*PixelUpscale","screen":true,"canvas2D":false})"},
      {"*TrianglesTexture2D", R"({"painter":"*","topology":"triangles"})"},
      {"*DyedTrianglesTexture2D", R"({"painter":"*Dyed","topology":"triangles"})"},
      {"*DyedPointsTexture2D", R"({"shaper":"*PointsTexture2D","painter":"*Dyed","topology":"points","fillMode":"points"})"},
      {"*ClearLineStrip2DScreen",
       R"({"shaper":"*Solid2D","painter":"*Solid","topology":"lineStrip","fillMode":"lines","clear":true,"screen":true,"canvas2D":false})"},
      {"*DyedPoints2D", R"({"shaper":"*Points2D","painter":"*DyedSolid","topology":"points","fillMode":"points"})"},
  };
  for (const auto& [name, definition] : examples) {
    // Through a plain variable: C++20 lets a lambda capture a structured binding, clang 14
    // does not.
    const std::string wanted = name;
    auto found = std::find_if(table.begin(), table.end(), [&wanted](const auto& b) { return b.shortName == wanted; });
    ASSERT_NE(found, table.end()) << name;
    EXPECT_EQ(found->definition, definition) << name;
  }
  // Every definition is one the material kind reads.
  for (const auto& builtin : table) {
    qv::MaterialDefinition d;
    EXPECT_TRUE(qv::readMaterialDefinition(settingsOf(builtin.definition), d)) << builtin.shortName;
    // The name's ending and the two target flags must agree, so a built-in draws either to the
    // screen or to a 2D canvas, not to both.
    EXPECT_EQ(d.screen, builtin.shortName.ends_with("Screen")) << builtin.shortName;
    EXPECT_EQ(d.canvas2D, !d.screen) << builtin.shortName;
  }
}

TEST(MaterialDefinition, KeysOverDefaults) {
  qv::MaterialDefinition d;
  ASSERT_TRUE(qv::readMaterialDefinition(settingsOf("{}"), d));
  EXPECT_EQ(d.shaper, "*Texture2D");
  EXPECT_EQ(d.painter, "*Texture");
  EXPECT_TRUE(d.canvas2D);
  EXPECT_FALSE(d.canvas3D || d.screen || d.cull || d.clear);
  EXPECT_EQ(d.topology, 5);  // triangle fan
  EXPECT_EQ(d.fillMode, 0);

  // Only true and the exact text "true" switch a flag on. Other plain values, null included, load
  // as off, while an array or object refuses the whole definition. The definition is reused
  // between cases, so {"screen":1} right after a true case also shows that the old value does not
  // linger.
  struct Case {
    const char* json;
    bool loads;
    bool screen;
  } flags[] = {
      {R"({"screen":true})", true, true},    {R"({"screen":"true"})", true, true}, {R"({"screen":1})", true, false},
      {R"({"screen":"yes"})", true, false},  {R"({"screen":"TRUE"})", true, false}, {R"({"screen":null})", true, false},
      {R"({"screen":[true]})", false, false}, {R"({"screen":{"a":1}})", false, false},
  };
  for (const Case& c : flags) {
    EXPECT_EQ(qv::readMaterialDefinition(settingsOf(c.json), d), c.loads) << c.json;
    if (c.loads) {
      EXPECT_EQ(d.screen, c.screen) << c.json;
    }
  }

  // Unlike flags, an unknown word here refuses the definition, and case matters: "lines" loads,
  // "Lines" does not. The numbers equal Vulkan's VkPrimitiveTopology and VkPolygonMode values. A
  // key left out falls back to its default, so {"fillMode":"lines"} expects topology 5 even after
  // a case that set 1. The zeros in refused rows are not compared.
  struct Word {
    const char* json;
    bool loads;
    int32_t topology, fillMode;
  } words[] = {
      {R"({"topology":"triangleFan"})", true, 5, 0},   {R"({"topology":"lineStrip"})", true, 2, 0},
      {R"({"topology":"points"})", true, 0, 0},        {R"({"topology":"triangleStrip"})", true, 4, 0},
      {R"({"topology":"triangles"})", true, 3, 0},     {R"({"topology":"lines"})", true, 1, 0},
      {R"({"fillMode":"fill"})", true, 5, 0},          {R"({"fillMode":"lines"})", true, 5, 1},
      {R"({"fillMode":"points"})", true, 5, 2},        {R"({"fillMode":"line"})", false, 0, 0},
      {R"({"fillMode":"Lines"})", false, 0, 0},        {R"({"topology":"Triangles"})", false, 0, 0},
      {R"({"topology":"linestrip"})", false, 0, 0},    {R"({"topology":3})", false, 0, 0},
      {R"({"topology":["lines"]})", false, 0, 0},      {R"({"shaper":{"name":"*Solid2D"}})", false, 0, 0},
      {R"({"painter":["*Solid"]})", false, 0, 0},
  };
  for (const Word& w : words) {
    ASSERT_EQ(qv::readMaterialDefinition(settingsOf(w.json), d), w.loads) << w.json;
    if (!w.loads) continue;
    EXPECT_EQ(d.topology, w.topology) << w.json;
    EXPECT_EQ(d.fillMode, w.fillMode) << w.json;
  }

  // An array is fatal under a known key but ignored under an unknown one. With canvas2D off and
  // the other targets off by default, the definition loads yet wants no target.
  ASSERT_TRUE(qv::readMaterialDefinition(settingsOf(R"({"canvas2D":false,"cull":true,"unknown":[1]})"), d));
  EXPECT_FALSE(d.canvas2D);
  EXPECT_TRUE(d.cull);
  EXPECT_FALSE(d.wantsTarget(qv::kCanvas2D) || d.wantsTarget(qv::kCanvas3D) || d.wantsTarget(qv::kScreenTarget));
}

TEST(MaterialDefinition, PainterNamesCarryTheShaperOutputs) {
  // The s in the expected text follows the length of the list d: 1 for [4] here, 0 for the empty
  // list further down.
  std::map<std::string, qv::ShaderOutput> outputs{{"v", qv::ShaderOutput{0, 1, 2, 1, {4}}}};
  const std::string name = qv::painterResourceName("*Texture", outputs);
  EXPECT_EQ(name, R"(*Texture{"v":{"l":0,"b":1,"c":2,"r":1,"s":1,"d":[4,]},})");
  // The trailing commas read as the text without them: one canonical name, one resource.
  Json::Value a, b;
  EXPECT_EQ(qv::splitResourceName(name, a),
            qv::splitResourceName(R"(*Texture{"v":{"l":0,"b":1,"c":2,"r":1,"s":1,"d":[4]}})", b));
  EXPECT_EQ(a["v"]["d"][0].asUInt(), 4u);

  EXPECT_EQ(qv::painterResourceName("*Solid", {}), "*Solid{}");
  // A negative l is written as the unsigned 32-bit value.
  EXPECT_EQ(qv::painterResourceName("*", {{"p", qv::ShaderOutput{-1, 0, 4, 1, {}}}}),
            R"(*{"p":{"l":4294967295,"b":0,"c":4,"r":1,"s":0,"d":[]},})");
  // The output name goes between quotes in the JSON text, so an empty name or one holding a quote
  // gives no painter name at all.
  EXPECT_EQ(qv::painterResourceName("*", {{"", qv::ShaderOutput{}}}), "");
  EXPECT_EQ(qv::painterResourceName("*", {{"a\"b", qv::ShaderOutput{}}}), "");
}

// qvpack refuses a material whose engine painter the engine's archive does not hold for
// its shaper's outputs, by this table: it must say what the engine's game description
// bakes, painter by painter.
TEST(MaterialDefinition, TheEnginePaintersTableIsWhatTheEngineArchiveBakes) {
  std::ifstream in(std::string(QV_SOURCE_ROOT) + "/games/QVLogo/game.json");
  Json::Value description;
  std::string errors;
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &description, &errors)) << errors;
  // Painters are sorted by the map, but each shaper list keeps the file's order, so the comparison
  // below is sensitive to that order. Indexing the map adds an entry even for a painter that lists
  // no shapers.
  std::map<std::string, std::vector<std::string>> baked;
  for (const Json::Value& painter : description["kinds"]["Painter"]["resources"]) {
    std::vector<std::string>& shapers = baked[painter["name"].asString()];
    for (const Json::Value& shaper : painter["shapers"]) shapers.push_back(shaper.asString());
  }
  EXPECT_EQ(baked, qv::builtinPainterShapers());
  // Each shaper named in the description also needs an entry in the shaper outputs table; a
  // failure prints the painter that asked for it.
  for (const auto& [painter, shapers] : baked)
    for (const std::string& shaper : shapers) EXPECT_EQ(qv::builtinShaperOutputs().count(shaper), 1u) << painter;
}

}  // namespace
