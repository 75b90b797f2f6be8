/*
 * Checks the banner's exact text twice, as bannerLines returns it and as the first lines a started
 * engine prints, and the paths that the save folder functions build or refuse. The version text
 * stands in both banner tests, so the two change together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/banner.h"
#include "core/save_folder.h"
#include "support/engine_run.h"

namespace {

TEST(Banner, FourLinesOf32Characters) {
  auto lines = qv::bannerLines();
  for (const auto& line : lines) EXPECT_EQ(line.size(), 32u) << line;
  EXPECT_EQ(lines[0], "~------------------------------~");
  EXPECT_EQ(lines[2], "|     Version 5.1.25.04.01     |");
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_EQ(lines[1].rfind("| Quorvantis Engine", 0), 0u);
  EXPECT_EQ(lines[1].back(), '|');
}

TEST(SaveFolder, RootAndCodename) {
  EXPECT_EQ(qv::deriveSaveRoot("/home/p/.local/share"), "/home/p/.local/share/Quorvantis/");
  EXPECT_EQ(qv::deriveSaveRoot(""), "");
  EXPECT_EQ(qv::deriveSaveFolder("/r/Quorvantis/", "mygame"), "/r/Quorvantis/mygame/");
  // No codename: the root with a second slash.
  EXPECT_EQ(qv::deriveSaveFolder("/r/Quorvantis/", ""), "/r/Quorvantis//");
  EXPECT_EQ(qv::deriveSaveFolder("", "mygame"), "mygame/");
}

TEST(SaveFolder, RefusesCodenamesThatLeaveTheRoot) {
  // The length 3 keeps the NUL inside the name; built from the literal alone, the string would end
  // at "a", an ordinary codename.
  for (const std::string& bad : std::vector<std::string>{"a/b", "..", ".", "a\\b", std::string("a\0b", 3), "/abs"})
    EXPECT_FALSE(qv::deriveSaveFolder("/r/Quorvantis/", bad).has_value()) << bad;
  // An empty root with an empty codename would be the filesystem root.
  EXPECT_FALSE(qv::deriveSaveFolder("", "").has_value());
}

TEST(EngineProcess, PrintsBannerFirst) {
  qvtest::EngineResult result = qvtest::runEngine({});
  ASSERT_FALSE(result.timedOut) << result.output;
  // An assertion, as the lines below index into the vector.
  ASSERT_GE(result.lines.size(), 4u) << result.output;
  EXPECT_EQ(result.lines[0], "~------------------------------~");
  EXPECT_EQ(result.lines[2], "|     Version 5.1.25.04.01     |");
}

}  // namespace
