/*
 * Checks how a material definition becomes Vulkan pipelines, first as plain state structures
 * without a device and then with shaders loaded from a game archive on a real one. The device
 * tests share a fixture that starts graphics, mounts the archive, registers the resource kinds and
 * then starts two loader threads. A test asks for a record by kind and name, takes a reference,
 * runs the completion step until the loaders are idle, and only then reads the record's data under
 * its mutex. The last two tests go around the loaders: they read shader bodies from the archive,
 * alter them, write them back to bytes and pass those to makeShaper and makePainter.
 */
#include "graphics/materials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "graphics/shader_file.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/swapchain.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "support/log_capture.h"
#include "support/vulkan_display.h"

namespace {

using qv::Resource;

// Runs the completion step until the loader threads are idle; false after the timeout.
bool settleResources(std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // The deadline is fixed once on the steady clock, so a change of the system time cannot stretch
  // or cut the wait. With a timeout of zero the loop is not entered and the result is false.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Completion runs before the idle check, so a true result means at least one completion step
    // has run on this thread.
    qv::finishLoadedResources();
    if (qv::resourceSystemIdle()) return true;
    // The pause leaves the processor to the loader threads instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One state object is filled three times, so the later calls also show that nothing stays behind
// from an earlier definition: bindings that were appended rather than replaced would number four
// after the second call.
TEST(MaterialPipelineState, FixedStateFromTheDefinition) {
  qv::MaterialPipelineState s;
  qv::MaterialDefinition d;
  qv::describeMaterialPipeline(d, 0x81, true, s);
  // Positions (bit 0) and texture coordinates (bit 7): bindings 0 and 1, no gaps.
  ASSERT_EQ(s.bindings.size(), 2u);
  // Bindings are numbered by their place among the set bits, not by bit number: in 0x81 bit 7 is
  // the second set bit, so it gets binding 1 and location 1.
  EXPECT_EQ(s.bindings[1].binding, 1u);
  // Two 32-bit floats make 8 bytes, so the stride has to agree with the two-component format
  // checked below.
  EXPECT_EQ(s.bindings[1].stride, 8u);
  EXPECT_EQ(s.attributes[1].location, 1u);
  EXPECT_EQ(s.attributes[1].format, VK_FORMAT_R32G32_SFLOAT);
  EXPECT_EQ(s.inputAssembly.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN);
  EXPECT_EQ(s.rasterization.cullMode, VkCullModeFlags(VK_CULL_MODE_NONE));
  EXPECT_EQ(s.rasterization.pNext, nullptr);  // filled: no line state even with the extension
  EXPECT_FALSE(s.blendAttachment.blendEnable);
  EXPECT_EQ(s.blendAttachment.colorWriteMask, 0xFu);

  d.clear = true;
  d.cull = true;
  d.fillMode = VK_POLYGON_MODE_LINE;
  d.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
  // 0x22 sets bits 1 and 5, which become bindings 0 and 1 in that order.
  qv::describeMaterialPipeline(d, 0x22, true, s);
  // Per-instance inputs keep their rate; the 4-component one is 16 bytes.
  ASSERT_EQ(s.bindings.size(), 2u);
  EXPECT_EQ(s.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
  EXPECT_EQ(s.bindings[1].stride, 16u);
  EXPECT_EQ(s.attributes[1].format, VK_FORMAT_R32G32B32A32_SFLOAT);
  EXPECT_EQ(s.rasterization.cullMode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
  EXPECT_EQ(s.rasterization.polygonMode, VK_POLYGON_MODE_LINE);
  // The chain points into s itself, so the rasterization structure is usable only while s is alive
  // and stays where it is.
  ASSERT_EQ(s.rasterization.pNext, &s.lineState);
  EXPECT_EQ(s.lineState.sType, VkStructureType(1000259001));
  EXPECT_EQ(s.lineState.lineRasterizationMode, VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
  EXPECT_FALSE(s.lineState.stippledLineEnable);
  // The clear setting is what turns blending on. The factors take the source colour as already
  // multiplied by its alpha. Alpha adds up as src * (1 - dst) + dst, so 0.5 drawn over 0.5 gives
  // 0.75.
  EXPECT_TRUE(s.blendAttachment.blendEnable);
  EXPECT_EQ(s.blendAttachment.srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(s.blendAttachment.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(s.blendAttachment.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA);
  EXPECT_EQ(s.blendAttachment.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(s.blendAttachment.alphaBlendOp, VK_BLEND_OP_ADD);

  // Without the extension, lines are drawn without the line state.
  qv::describeMaterialPipeline(d, 1, false, s);
  // The definition still asks for line fill and the previous call had set this pointer, so the
  // null shows that the pointer is reset and that the false argument decides it.
  EXPECT_EQ(s.rasterization.pNext, nullptr);
}

// The engine's own shapers, painters and materials from "c2.qva" on the software device,
// with the loader threads and the validation layer watching.
class BuiltinMaterials : public qvtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // A fatal failure in SetUp skips the test body, but googletest still runs TearDown, so the
    // calls there can follow a set-up that got only part of the way.
    ASSERT_EQ(initGraphics(), "");
    ASSERT_TRUE(qv::mountGameSource(std::string(QV_GAMES_DIR) + "/c2.qva"));
    qv::registerShaderKinds();
    qv::registerMaterialKind();
    // The loader threads start last, when the display, the archive and the registered kinds they
    // work with are in place.
    qv::startResourceLoaders(2);
  }
  void TearDown() override {
    // The reverse of SetUp: the resource system stops while the archive and the display still
    // exist, so no loader is left working on something already closed.
    qv::stopResourceSystem();
    qv::unmountGameSources();
    GraphicsTest::TearDown();
  }
  // Takes a reference and waits for the loaders; the record's data (null: failed).
  void* load(const char* kind, const std::string& name) {
    // The reference taken here is not released by this helper. Each call adds one, and a test that
    // wants the record unloaded has to release it itself.
    Resource* record = qv::findOrCreateResource(kind, name);
    qv::takeResourceReference(record);
    // Fatal assertions need a function returning void, so a timeout is only recorded here and the
    // data is read anyway.
    EXPECT_TRUE(settleResources(std::chrono::seconds(120)));
    // The lock covers only the reading of the pointer. After the return it is the reference, not
    // the mutex, that keeps the data loaded.
    std::lock_guard lock(record->mutex);
    return record->loadedData;
  }
  // The record holds its data untyped, so the cast is right only because the kind is fixed to
  // "Material" in the same expression.
  qv::Material* material(const std::string& name) { return static_cast<qv::Material*>(load("Material", name)); }
};

// All materials are requested first and settled in one wait. The first loop then checks their
// targets and serials, and the second works out the expected stages from each short name and
// compares them with what was loaded.
TEST_F(BuiltinMaterials, EveryBuiltInLoadsWithItsShaperAndPainter) {
  qv::registerBuiltinMaterials();
  const auto& table = qv::builtinMaterials();
  // Filled in table order, so that records[i] belongs to table[i] in both loops below.
  std::vector<Resource*> records;
  for (const auto& builtin : table) {
    records.push_back(qv::findOrCreateResource("Material", builtin.shortName));
    // The short name and the definition are one record.
    EXPECT_EQ(records.back(), qv::findOrCreateResource("Material", builtin.definition)) << builtin.shortName;
    qv::takeResourceReference(records.back());
  }
  ASSERT_TRUE(settleResources(std::chrono::seconds(300)));
  std::set<uint64_t> serials;
  for (size_t i = 0; i < table.size(); ++i) {
    std::lock_guard lock(records[i]->mutex);
    auto* m = static_cast<qv::Material*>(records[i]->loadedData);
    ASSERT_NE(m, nullptr) << table[i].shortName;
    const bool screen = table[i].shortName.ends_with("Screen");
    // The ending of the short name decides the target: a "Screen" material has the screen pipeline
    // and no 2D canvas one, the others the reverse, and none of them has a 3D pipeline.
    EXPECT_EQ(m->pipelines[qv::kCanvas2D] != nullptr, !screen) << table[i].shortName;
    EXPECT_EQ(m->pipelines[qv::kScreenTarget] != nullptr, screen) << table[i].shortName;
    EXPECT_EQ(m->pipelines[qv::kCanvas3D], nullptr);
    serials.insert(m->serial);
  }
  // The set drops duplicates, so equal sizes mean that no two materials share a serial.
  EXPECT_EQ(serials.size(), table.size());

  // The stages, topology, fill mode and blending each built-in got, by the base rows and
  // the Clear, Dyed and Screen switches of its short name.
  struct Row {
    const char* name;
    const char* shaper;  // "" for the default shaper
    const char* painter;
    // Values of the Vulkan enumeration: 0 is a point list, 1 a line list, 2 a line strip, 3 a
    // triangle list, 4 a triangle strip and 5 a triangle fan.
    int32_t topology;  // VkPrimitiveTopology
    VkPolygonMode fill;
  } rows[] = {
      {"PixelUpscale2D", "", "PixelUpscale", 5, VK_POLYGON_MODE_FILL},
      {"Texture2D", "", "Texture", 5, VK_POLYGON_MODE_FILL},
      {"TrianglesTexture2D", "", "", 3, VK_POLYGON_MODE_FILL},
      {"TriangleStripTexture2D", "", "", 4, VK_POLYGON_MODE_FILL},
      {"LinesTexture2D", "", "", 1, VK_POLYGON_MODE_LINE},
      {"PointsTexture2D", "PointsTexture2D", "", 0, VK_POLYGON_MODE_POINT},
      {"LineStripTexture2D", "", "", 2, VK_POLYGON_MODE_LINE},
      {"Solid2D", "Solid2D", "Solid", 5, VK_POLYGON_MODE_FILL},
      {"Triangles2D", "Solid2D", "Solid", 3, VK_POLYGON_MODE_FILL},
      {"TriangleStrip2D", "Solid2D", "Solid", 4, VK_POLYGON_MODE_FILL},
      {"Lines2D", "Solid2D", "Solid", 1, VK_POLYGON_MODE_LINE},
      {"Points2D", "Points2D", "Solid", 0, VK_POLYGON_MODE_POINT},
      {"LineStrip2D", "Solid2D", "Solid", 2, VK_POLYGON_MODE_LINE},
  };
  size_t checked = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    std::string rest = table[i].shortName.substr(1);
    // Tests for a word at the start or the end of rest and cuts it off when found, so each call
    // sees what the calls before it left.
    auto take = [&rest](const std::string& word, bool atEnd = false) {
      const bool found = atEnd ? rest.ends_with(word) : rest.starts_with(word);
      if (found) rest = atEnd ? rest.substr(0, rest.size() - word.size()) : rest.substr(word.size());
      return found;
    };
    // The declarators are evaluated from left to right, and Dyed is found at the start only once
    // Clear is gone. "ClearDyedTexture2DScreen" shrinks to "DyedTexture2DScreen", then
    // "Texture2DScreen", then "Texture2D", which is a row name.
    const bool clear = take("Clear"), dyed = take("Dyed"), screen = take("Screen", true);
    // The painter name is a placeholder that both branches below replace. The shaper name is a
    // real default, kept when the row leaves its shaper empty.
    std::string shaperName = "*Texture2D", painterName = "*Painter?";
    int32_t topology = 5;
    VkPolygonMode fill = VK_POLYGON_MODE_FILL;
    // The erase material has no row: it has a painter of its own and keeps the triangle fan and
    // the solid fill set above.
    if (rest == "Erase2D") {
      shaperName = "*Solid2D", painterName = "*Erase";
    } else {
      auto row = std::find_if(std::begin(rows), std::end(rows), [&rest](const Row& r) { return rest == r.name; });
      // A fatal check, because the lines below dereference the row and a name without one would
      // leave them at the end iterator.
      ASSERT_NE(row, std::end(rows)) << table[i].shortName;
      if (*row->shaper) shaperName = std::string("*") + row->shaper;
      // Dyeing changes only the painter, by a prefix: the "Solid" row gives "*Solid", or
      // "*DyedSolid" when dyed. A row with an empty painter gives "*" or "*Dyed".
      painterName = std::string(row->painter) == "Texture" && !dyed ? "*Texture"
                                                                    : std::string("*") + (dyed ? "Dyed" : "") + row->painter;
      topology = row->topology;
      fill = row->fill;
    }
    qv::Material* m;
    {
      // The lock ends with this block, because load() below runs the completion step and locks a
      // record of its own.
      std::lock_guard lock(records[i]->mutex);
      m = static_cast<qv::Material*>(records[i]->loadedData);
    }
    // Loading the stage by name has to give the very pointer the material holds, which shows that
    // materials share one loaded stage instead of each having a copy.
    auto* shaper = static_cast<qv::Shaper*>(load("Shaper", shaperName));
    ASSERT_NE(shaper, nullptr) << shaperName;
    EXPECT_EQ(m->shaper, shaper) << table[i].shortName;
    // The painter's resource name depends on the shaper's outputs, so the shaper has to be loaded
    // before the painter can be looked up.
    EXPECT_EQ(m->painter, load("Painter", qv::painterResourceName(painterName, shaper->outputs))) << table[i].shortName;
    EXPECT_EQ(m->topology, topology) << table[i].shortName;
    EXPECT_EQ(m->pipelines[qv::kScreenTarget] != nullptr, screen) << table[i].shortName;
    qv::MaterialDefinition definition;
    Json::Value settings;
    // Blending and fill mode cannot be read back from a finished VkPipeline. The definition is
    // therefore parsed again and described with the loaded shaper's input mask, and the resulting
    // state is checked instead.
    qv::splitResourceName(table[i].definition, settings);
    ASSERT_TRUE(qv::readMaterialDefinition(settings, definition));
    qv::MaterialPipelineState state;
    qv::describeMaterialPipeline(definition, shaper->inputMask, true, state);
    EXPECT_EQ(bool(state.blendAttachment.blendEnable), clear) << table[i].shortName;
    EXPECT_EQ(state.rasterization.polygonMode, fill) << table[i].shortName;
    ++checked;
  }
  // The loop counts each table entry or ends the test early, so this pins the size of the table: a
  // new built-in material needs this number changed too.
  EXPECT_EQ(checked, 105u);

  // What the drawing calls read of the stages.
  auto* texture = static_cast<qv::Shaper*>(load("Shaper", "*Texture2D"));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->inputMask, 0x81);
  EXPECT_EQ(texture->inputBindingCount, 2);
  // Offset 0 and 64 bytes: a 4 by 4 matrix of 32-bit floats.
  EXPECT_EQ(texture->matrix, (qv::UniformMember{0, 64}));
  ASSERT_EQ(texture->outputs.size(), 1u);
  EXPECT_EQ(texture->outputs.begin()->second, (qv::ShaderOutput{0, 0, 2, 1, {}}));
  auto* solid = static_cast<qv::Shaper*>(load("Shaper", "*Solid2D"));
  ASSERT_NE(solid, nullptr);
  // Only bit 0, the positions, is read. With no texture coordinates coming in, this shaper also
  // hands nothing on to its painter.
  EXPECT_EQ(solid->inputMask, 1);
  EXPECT_TRUE(solid->outputs.empty());

  auto* dyed = static_cast<qv::Painter*>(load("Painter", qv::painterResourceName("*DyedTexture", texture->outputs)));
  ASSERT_NE(dyed, nullptr);
  EXPECT_EQ(dyed->dyeSupport, 1);
  EXPECT_EQ(dyed->hasTextureSlot, 1);
  EXPECT_EQ(dyed->textureSlot, 0);
  EXPECT_EQ(dyed->stage.imageCount, 1);
  auto* upscale = static_cast<qv::Painter*>(load("Painter", qv::painterResourceName("*PixelUpscale", texture->outputs)));
  ASSERT_NE(upscale, nullptr);
  EXPECT_EQ(upscale->dyeSupport, 0);
  // The two sizes lie one after the other, bytes 0 to 7 and bytes 8 to 15.
  EXPECT_EQ(upscale->stage.member("textureSize"), (qv::UniformMember{0, 8}));
  EXPECT_EQ(upscale->stage.member("viewportSize"), (qv::UniformMember{8, 8}));
  // The empty outputs are those of "*Solid2D", checked above, so this names the painter that goes
  // with that shaper.
  auto* plain = static_cast<qv::Painter*>(load("Painter", qv::painterResourceName("*Solid", {})));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->hasTextureSlot, 0);
  EXPECT_EQ(plain->stage.uniformSize, 0);
}

// Here the definition text itself serves as the resource name. The order of the loads matters,
// because the serial checks compare one material with those made before it.
TEST_F(BuiltinMaterials, DefinitionsBuildTheirTargetsAndRefusalsLoadNothing) {
  // An empty definition shows the defaults: the 2D canvas is the only target, and the topology is
  // a triangle fan.
  qv::Material* flat = material("{}");
  ASSERT_NE(flat, nullptr);
  EXPECT_NE(flat->pipelines[qv::kCanvas2D], nullptr);
  EXPECT_EQ(flat->pipelines[qv::kCanvas3D], nullptr);
  EXPECT_EQ(flat->pipelines[qv::kScreenTarget], nullptr);
  EXPECT_EQ(flat->topology, 5);

  // The string "true" counts like the boolean. The 2D canvas is not mentioned and stays on by
  // default, so all targets get a pipeline.
  qv::Material* depth = material(R"({"canvas3D":"true","screen":true,"clear":true})");
  ASSERT_NE(depth, nullptr);
  for (VkPipeline pipeline : depth->pipelines) EXPECT_NE(pipeline, nullptr);
  // Exactly one more, which holds only while no other material is made between these two loads.
  EXPECT_EQ(depth->serial, flat->serial + 1);

  // A material with no target at all is still a successful load: it has data and a topology but no
  // pipelines, unlike the refused definitions below, which give null.
  qv::Material* none = material(R"({"canvas2D":false,"fillMode":"lines","topology":"lineStrip"})");
  ASSERT_NE(none, nullptr);
  for (VkPipeline pipeline : none->pipelines) EXPECT_EQ(pipeline, nullptr);
  EXPECT_EQ(none->topology, 2);

  // The key order is not part of the name.
  EXPECT_EQ(qv::findOrCreateResource("Material", R"({"clear":true,"shaper":"*Solid2D"})"),
            qv::findOrCreateResource("Material", R"({"shaper":"*Solid2D","clear":true})"));

  // Serial numbers are never given twice: not even after an unload.
  const uint64_t lastSerial = none->serial;
  // This finds the same record again. The earlier material() call took the one reference this test
  // holds on it, so a single release is enough to unload it.
  Resource* noneRecord = qv::findOrCreateResource("Material", R"({"canvas2D":false,"fillMode":"lines","topology":"lineStrip"})");
  qv::releaseResourceReference(noneRecord);
  ASSERT_TRUE(settleResources());
  qv::Material* again = material(R"({"canvas2D":false,"fillMode":"lines","topology":"lineStrip"})");
  ASSERT_NE(again, nullptr);
  EXPECT_GT(again->serial, lastSerial);

  {
    qvtest::LogCapture log;
    // The refusals cover unknown words ("line", where "lines" was accepted above), stages that do
    // not exist, a list where a string belongs, and a name in front of the settings.
    for (const char* refused : {R"({"fillMode":"line"})", R"({"topology":"Lines"})", R"({"shaper":"*Missing"})",
                                R"({"painter":"*Missing"})", R"({"shaper":["*Solid2D"]})", R"(named{})"})
      EXPECT_EQ(material(refused), nullptr) << refused;
    EXPECT_EQ(log.text(), "");  // silent failures
  }

  // A target the device cannot build for is the one failure that is reported.
  const VkRenderPass screenPass = qv::displayTargets.screenRenderPass;
  // This target is shared by the whole program, so it must be put back below. The checks in
  // between are not fatal ones, as a fatal failure would return before that happens.
  qv::displayTargets.screenRenderPass = VK_NULL_HANDLE;
  {
    qvtest::LogCapture log;
    EXPECT_EQ(material(R"({"screen":true,"shaper":"*Solid2D","painter":"*Solid"})"), nullptr);
    EXPECT_NE(log.text().find("Material fail"), std::string::npos) << log.text();
  }
  qv::displayTargets.screenRenderPass = screenPass;
}

// A module cut short at an instruction boundary keeps its magic and every field of the
// file right, and drivers crash on it inside pipeline creation: the load refuses it.
TEST_F(BuiltinMaterials, AShaderModuleCutShortIsAFailedLoad) {
  struct Case {
    const char* kind;
    std::string name;
  } cases[] = {{"Shaper", "*Texture2D"}, {"Painter", qv::painterResourceName("*Solid", {})}};
  for (const Case& c : cases) {
    const bool shaper = std::string(c.kind) == "Shaper";
    Resource* record = qv::findOrCreateResource(c.kind, c.name);
    // The way from a record to its block in the archive: the record gives the key input, the input
    // gives the file name, and the hash of that name finds the block.
    const std::string input = qv::resourceKeyInput(*record, "");
    const std::string key = shaper ? qv::shaperFileName(input, record) : qv::painterFileName(input, record);
    qv::DecodedBlock block;
    ASSERT_EQ(qv::openShaderFile(qv::hashResourceKey(key), block), qv::kShaderFileOpen) << c.name;
    qv::ShaderBody body;
    ASSERT_TRUE(qv::readShaderBody(block.data.get(), block.size, shaper, body)) << c.name;
    // The loop below steps from instruction to instruction until it reaches the middle of the
    // module. The upper 16 bits of an instruction's first word are its length, so 0x0004002B moves
    // on by 4 words. The minimum of 1 keeps a zero length from looping for ever.
    const std::vector<uint32_t> words = qv::copySpirv(body.code, body.codeSize);
    // Instructions start after the five header words; each gives its length in words.
    size_t cut = 5;
    while (cut < words.size() / 2) cut += std::max<uint32_t>(words[cut] >> 16, 1);
    // The last step could land on the end of the module or beyond it, and then nothing would have
    // been cut off.
    ASSERT_LT(cut, words.size()) << c.name;
    // The full length goes first as a control: it shows that reading a body and writing it again
    // does not by itself make the load fail.
    for (size_t length : {words.size(), cut}) {
      const std::string code(reinterpret_cast<const char*>(words.data()), length * 4);
      const std::string file = qv::writeShaderBody(body, shaper, code);
      const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
      if (shaper) {
        qv::Shaper* made = qv::makeShaper(bytes, file.size());
        EXPECT_EQ(made != nullptr, length == words.size()) << c.name << " " << length;
        // Made directly and not through a record, so the test has to free it.
        if (made) qv::freeShaper(made);
      } else {
        qv::Painter* made = qv::makePainter(bytes, file.size());
        EXPECT_EQ(made != nullptr, length == words.size()) << c.name << " " << length;
        if (made) qv::freePainter(made);
      }
    }
  }
}

// A file whose declared interface is not its code's (a hand-made or foreign archive) is a
// failed load naming the resource: pipelines are made from the declaration, and a driver
// handed a layout the module does not have reads or writes where nothing is bound.
TEST_F(BuiltinMaterials, AFileThatDoesNotDescribeItsCodeIsAFailedLoad) {
  // The built-in file's body, as the archive holds it, for a shaper or a painter.
  auto readBody = [](const char* kind, const std::string& name, std::vector<uint8_t>& bytes, qv::ShaderBody& body) {
    const bool shaper = std::string(kind) == "Shaper";
    Resource* record = qv::findOrCreateResource(kind, name);
    const std::string input = qv::resourceKeyInput(*record, "");
    const std::string key = shaper ? qv::shaperFileName(input, record) : qv::painterFileName(input, record);
    qv::DecodedBlock block;
    // A fatal failure here leaves only the lambda, not the test. The body then stays empty, and
    // the checks for empty maps after the calls stop the test.
    ASSERT_EQ(qv::openShaderFile(qv::hashResourceKey(key), block), qv::kShaderFileOpen) << name;
    // The body holds a pointer to its code, so the bytes go into the caller's vector, which
    // outlives the block that ends with this lambda.
    bytes.assign(block.data.get(), block.data.get() + block.size);
    ASSERT_TRUE(qv::readShaderBody(bytes.data(), bytes.size(), shaper, body)) << name;
  };
  std::vector<uint8_t> shaperBytes, painterBytes;
  qv::ShaderBody shaperBody, painterBody;
  readBody("Shaper", "*Texture2D", shaperBytes, shaperBody);
  const std::string painterName = qv::painterResourceName("*Texture", shaperBody.outputs);
  readBody("Painter", painterName, painterBytes, painterBody);
  // The cases below change the first member and the first output and rename the first image, so
  // none of these maps may be empty.
  ASSERT_FALSE(shaperBody.layout.members.empty());
  ASSERT_FALSE(painterBody.layout.images.empty());
  ASSERT_FALSE(shaperBody.outputs.empty());
  const std::string shaperCode(reinterpret_cast<const char*>(shaperBody.code), shaperBody.codeSize);
  const std::string painterCode(reinterpret_cast<const char*>(painterBody.code), painterBody.codeSize);

  struct Case {
    const char* what;
    bool shaper;
    std::function<void(qv::ShaderBody&)> change;
    const char* reason;  // the words the warning gives after the resource's name; null: loads
  };
  // The cases capture these two names by reference, so they are kept as strings that live as long
  // as the array.
  const std::string member = shaperBody.layout.members.begin()->first;
  const std::string image = painterBody.layout.images.begin()->first;
  // The two unchanged bodies are controls. Each other case alters the declaration and leaves the
  // code alone. The shaper's input mask is 0x81, so adding bit 3 declares 0x89 and removing bit 7
  // declares 0x01.
  const Case cases[] = {
      {"unchanged shaper", true, [](qv::ShaderBody&) {}, nullptr},
      {"unchanged painter", false, [](qv::ShaderBody&) {}, nullptr},
      {"a larger uniform block", true, [](qv::ShaderBody& b) { b.layout.uniformSize += 16; }, "uniform block of"},
      {"a member shortened", true, [&](qv::ShaderBody& b) { b.layout.members[member].size -= 4; },
       "declares the uniform member"},
      {"a member the code lacks", true,
       [](qv::ShaderBody& b) { b.layout.members["Extra"] = {0, 4}; }, "the uniform member 'Extra', its code has none"},
      {"a member left out", true, [&](qv::ShaderBody& b) { b.layout.members.erase(member); }, "is not declared by the file"},
      {"an image the code lacks", false,
       [](qv::ShaderBody& b) {
         // The extra image takes the next free slot and the count grows with it, so the file
         // agrees with itself and differs only from its code.
         b.layout.images["Extra"] = b.layout.imageCount;
         ++b.layout.imageCount;
       },
       "images, its code"},
      {"an image renamed", false,
       [&](qv::ShaderBody& b) {
         // The slot and the count stay as they were, so only a comparison of names can find this
         // one.
         const uint16_t slot = b.layout.images[image];
         b.layout.images.erase(image);
         b.layout.images["Renamed"] = slot;
       },
       "the image 'Renamed', its code has none"},
      {"a vertex input the code does not read", true,
       [](qv::ShaderBody& b) { b.inputMask = uint16_t(b.inputMask | 1u << 3); }, "vertex inputs, the file names"},
      {"a vertex input the code reads left out", true,
       [](qv::ShaderBody& b) { b.inputMask = uint16_t(b.inputMask & ~(1u << 7)); }, "vertex inputs, the file names"},
      {"an output moved", true, [](qv::ShaderBody& b) { b.outputs.begin()->second.l += 1; }, "outputs are not its code"},
  };
  qvtest::LogCapture log;
  for (const Case& c : cases) {
    // Without this, a warning from an earlier case could satisfy the search for the present one.
    log.clear();
    // A copy, so that a change does not carry over into the next case.
    qv::ShaderBody body = c.shaper ? shaperBody : painterBody;
    c.change(body);
    const std::string file = qv::writeShaderBody(body, c.shaper, c.shaper ? shaperCode : painterCode);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    bool made = false;
    if (c.shaper) {
      // The name passed here is the one the warning is expected to quote.
      qv::Shaper* shaper = qv::makeShaper(bytes, file.size(), "*Texture2D");
      made = shaper != nullptr;
      if (shaper) qv::freeShaper(shaper);
    } else {
      qv::Painter* painter = qv::makePainter(bytes, file.size(), "*Texture");
      made = painter != nullptr;
      if (painter) qv::freePainter(painter);
    }
    EXPECT_EQ(made, c.reason == nullptr) << c.what;
    const std::string text = log.text();
    if (c.reason) {
      const std::string named = std::string(c.shaper ? "Shaper \"*Texture2D\"" : "Painter \"*Texture\"") +
                                " is not loaded: its file does not describe its code (";
      EXPECT_NE(text.find(named), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    } else {
      // A body that loads must also log nothing.
      EXPECT_EQ(text, "") << c.what;
    }
  }
}

}  // namespace
