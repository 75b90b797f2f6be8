// Materials as a game uses them, in one run of a locked 160 x 90 game in a 320 x 180
// window: a game painter on the engine's textured shaper draws its own colour; a game
// material whose image slot is left empty draws nothing and says so once; and every
// material the reference names for setUpscaleMaterial shows the game in the window, while
// one that cannot draw there leaves it black and says so once.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/engine_run.h"
#include "support/packed_game.h"
#include "support/png_file.h"
#include "support/x11_client.h"

namespace {

// The upscale materials in the order the game shows them: the base name first, which
// cannot draw into the window, then every material the reference's table of built-in
// materials names for setUpscaleMaterial (the `*...` names of its PixelUpscale2D row).
// Phase n shows a white bar (n - 1) * 10 game pixels long.
std::vector<std::string> upscaleMaterials() {
  std::vector<std::string> names = {"*PixelUpscale2D"};
  std::istringstream page(qvtest::readFile(qvtest::sourceRoot() / "docs/lua/materials.md"));
  for (std::string line; std::getline(page, line);) {
    if (line.rfind("| PixelUpscale2D |", 0) != 0) continue;
    for (size_t at = line.find("`*"); at != std::string::npos; at = line.find("`*", at + 1)) {
      const size_t end = line.find('`', at + 1);
      if (end != std::string::npos) names.push_back(line.substr(at + 1, end - at - 1));
    }
  }
  return names;
}

const char* kScript = R"(--uses Image white.png
setCaption("Game Materials")
local upscale = {%UPSCALE%}
function Self:Activated()
  self.white = _GETRHCD("Image", "white.png")
  self.solid = openResource("Material", "*Solid2D")
  self.tinted = openResource("Material", "tinted")
  self.masked = openResource("Material", "masked")
  self.upscale = {}
  for i, name in ipairs(upscale) do self.upscale[i] = openResource("Material", name) end
  self.phase, self.frames = 0, 0
end
function Self:Draw()
  if not areResourcesReady() then return end
  self.frames = self.frames + 1
  if self.phase == 0 or self.frames == 90 then
    self.phase, self.frames = self.phase + 1, 0
    if self.phase > #upscale then return endGame() end
    setUpscaleMaterial(self.upscale[self.phase])
    print("phase " .. self.phase)
  end
  -- The first material is set a second time: it warns once all the same.
  if self.phase == 1 and self.frames == 30 then setUpscaleMaterial(self.upscale[1]) end
  pushMaterial(self.tinted)
  drawImageAt(self.white, 20, 20)
  popMaterial()
  pushMaterial(self.masked)
  drawImageAt(self.white, 60, 20)
  popMaterial()
  pushMaterial(self.solid)
  drawRectangle(0, 80, (self.phase - 1) * 10, 10)
  popMaterial()
end
)";

// Samples the image at texCoord, as the engine's textured painters do, and keeps its green.
const char* kTint = R"(#version 450
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform sampler2D Texture;
void main() { result = texture(Texture, texCoord) * vec4(0.0, 1.0, 0.0, 1.0); }
)";

// Needs a second image, which the script never gives it.
const char* kMasked = R"(#version 450
layout(location = 0) in vec2 texCoord;
layout(location = 0) out vec4 result;
layout(set = 0, binding = 0) uniform sampler2D Texture;
layout(set = 0, binding = 1) uniform sampler2D Mask;
void main() { result = texture(Texture, texCoord) * texture(Mask, texCoord); }
)";

bool green(unsigned c) { return (c >> 16 & 0xFF) < 40 && (c >> 8 & 0xFF) > 200 && (c & 0xFF) < 40; }
bool white(unsigned c) { return (c >> 16 & 0xFF) > 230 && (c >> 8 & 0xFF) > 230 && (c & 0xFF) > 230; }

size_t count(const qvtest::WindowPicture& p, int x0, int y0, int x1, int y1, bool (*test)(unsigned)) {
  size_t n = 0;
  for (int y = y0; y < y1 && y < p.height; ++y)
    for (int x = x0; x < x1 && x < p.width; ++x) n += test(p.fromBottom(x, y)) ? 1 : 0;
  return n;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(GameMaterialsRun, GamePaintersDrawEmptySlotsAndUnfitUpscaleMaterialsAreSaidOnce) {
  const std::vector<std::string> kUpscale = upscaleMaterials();
  ASSERT_GE(kUpscale.size(), 2u) << "materials.md names no material for setUpscaleMaterial";
  qvtest::TempFolder folder;
  qvtest::writePng(folder.path() / "packed-game/white.png", 16, 16, std::vector<uint8_t>(16 * 16 * 4, 255));
  const std::string outputs = R"("outputs": [{"texCoord": {"l": 0, "b": 0, "c": 2, "r": 1, "d": []}}])";
  std::string list;
  for (const std::string& name : kUpscale) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  std::string script = kScript;
  script.replace(script.find("%UPSCALE%"), 9, list);

  qvtest::PackedGame game;
  game.codename = "GameMaterials";
  game.title = "Game Materials";
  game.sizes = R"("gameSize": [160, 90], "windowSize": [320, 180], "minSize": [320, 180], "maxSize": [-1, -1],
      "lockGameSize": true)";
  game.otherKinds = R"("Image": {"resources": [{"name": "white.png", "source": "white.png"}]},
      "Painter": {"resources": [{"name": "tint", "source": "tint.frag", )" + outputs + R"(},
        {"name": "masked", "source": "masked.frag", )" + outputs + R"(}]},
      "Material": {"resources": [{"name": "tinted", "definition": {"shaper": "*Texture2D", "painter": "tint"}},
        {"name": "masked", "definition": {"shaper": "*Texture2D", "painter": "masked"}}]})";
  game.sources = {{"tint.frag", kTint}, {"masked.frag", kMasked}};
  game.scripts = {{"main", script}};
  qvtest::EngineRun run = qvtest::packedGameRun(folder, game);

  // For each phase from 2 on, the first picture that shows its own bar; phase 1's pictures
  // must all be black.
  std::vector<qvtest::WindowPicture> shown(kUpscale.size() + 1);
  size_t litInPhaseOne = 0;
  run.whileRunning = [&](const std::string& output) {
    size_t phase = 0;
    for (size_t i = kUpscale.size(); i >= 1 && !phase; --i)
      if (output.find("phase " + std::to_string(i) + "\n") != std::string::npos) phase = i;
    if (phase == 0 || (phase > 1 && !shown[phase].pixels.empty())) return false;
    qvtest::WindowPicture picture = qvtest::windowPicture(qvtest::sharedDisplay(), game.title);
    if (picture.width != 320 || picture.height != 180) return false;
    if (phase == 1) {
      // A frame of the phase before the first has nothing in it either. A frame with a bar
      // is of a later phase, shown before its line reached this test (on a busy machine the
      // engine runs ahead of the test's reading): phase 1 draws no bar.
      if (count(picture, 0, 160, 20, 180, white) > 0) return false;
      litInPhaseOne += 320 * 180 - count(picture, 0, 0, 320, 180, [](unsigned c) { return c == 0; });
      return false;
    }
    // The bar of phase n is (n - 1) * 10 game pixels, twice that in the window.
    const int bar = int(phase - 1) * 20;
    if (count(picture, 0, 160, bar, 180, white) == size_t(bar) * 20 && !white(picture.fromBottom(bar + 1, 170)))
      shown[phase] = picture;
    return false;
  };
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;

  EXPECT_EQ(litInPhaseOne, 0u) << kUpscale[0] << " drew into the window";
  for (size_t phase = 2; phase <= kUpscale.size(); ++phase) {
    const qvtest::WindowPicture& p = shown[phase];
    ASSERT_FALSE(p.pixels.empty()) << "the window never showed the game through " << kUpscale[phase - 1] << "\n"
                                   << result.output;
    // The 16 x 16 image at (20, 20), 32 x 32 in the window: the game painter's green.
    EXPECT_EQ(count(p, 42, 42, 70, 70, green), 28u * 28) << "the game painter on *Texture2D, " << kUpscale[phase - 1];
    // The material with its empty Mask draws nothing at (60, 20).
    size_t drawn = 0;
    for (int y = 40; y < 72; ++y)
      for (int x = 120; x < 152; ++x) drawn += p.fromBottom(x, y) != p.fromBottom(200, 100) ? 1 : 0;
    EXPECT_EQ(drawn, 0u) << kUpscale[phase - 1];
  }

  const std::string upscaleWarning =
      "setUpscaleMaterial: the Material '*PixelUpscale2D' cannot draw into the window (its definition has no "
      "\"screen\": true): the window stays black (use '*PixelUpscale2DScreen')";
  EXPECT_EQ(occurrences(result.output, upscaleWarning), 1u) << result.output;
  EXPECT_EQ(occurrences(result.output, "WARNING: [main]:19: " + upscaleWarning), 1u) << "not at the script's place\n"
                                                                             << result.output;
  const std::string slotWarning = "draws nothing: its painter's image 'Mask' has no image on this canvas "
                                  "(setPainterImages or setPainterImagesHere, with an image that has loaded)";
  EXPECT_EQ(occurrences(result.output, slotWarning), 1u) << result.output;
  EXPECT_EQ(occurrences(result.output, "\"painter\":\"masked\""), 1u) << "the material is not named\n"
                                                                         << result.output;
  EXPECT_EQ(occurrences(result.output, "WARNING"), 2u) << result.output;
}

}  // namespace
