/*
 * Feeds small pieces of ini text to the config parser and compares the resulting map, whose keys
 * join section and name with a colon. The parsing tests start from an empty map, so what they find
 * there comes from their own text alone. The last test skips the parser and checks how a value
 * already read turns into the fullscreen flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "io/io_test_support.h"

namespace {

struct ConfigCase {
  const char* what;
  std::string file;
  qv::ConfigMap expected;
};

TEST(ConfigFile, LinesSectionsAndValues) {
  // The NUL case passes its length, 10 bytes, because a string built from a bare literal would
  // stop at the NUL.
  const std::vector<ConfigCase> cases = {
      {"section and key", "[display]\nstartFullscreen = true\n", {{"display:startFullscreen", "true"}}},
      {"blanks inside brackets stay", "[ display ]\ndevice=x", {{" display :device", "x"}}},
      {"two brackets are a key", "[]\n", {{":[]", ""}}},
      {"key before any section", "codename=x\n", {{":codename", "x"}}},
      {"no equals: key with empty value", "[p]\nlonely\n", {{"p:lonely", ""}}},
      {"equals first: dropped", "[p]\n=value\n", {}},
      {"byte-order mark spoils the first section",
       "\xEF\xBB\xBF[project]\ncodename=a\n",
       {{":\xEF\xBB\xBF[project]", ""}, {":codename", "a"}}},
      {"carriage returns", "[project]\r\ncodename=a\r\n", {{"project:codename", "a"}}},
      {"last line without a feed", "[project]\ncodename=last", {{"project:codename", "last"}}},
      {"comments and blank lines", "# only a comment\n   \n[p]\nk=v # note\n", {{"p:k", "v"}}},
      {"hash inside quotes still comments", "[p]\nk=\"a#b\"\n", {{"p:k", "a"}}},
      {"further equals belong to the value", "[p]\nk=a=b\n", {{"p:k", "a=b"}}},
      {"open bracket without close is a key", "[p\n", {{":[p", ""}}},
      {"same key in two sections", "[a]\nk=1\n[b]\nk=2\n", {{"a:k", "1"}, {"b:k", "2"}}},
      {"NUL is an ordinary byte", std::string("[p]\nk=a\0b\n", 10), {{"p:k", std::string("a\0b", 3)}}},
  };
  for (const ConfigCase& c : cases) {
    qv::ConfigMap map;
    qv::parseConfigText(c.file, map);
    // Whole maps are compared, so a stray extra key fails a case just as a missing one does.
    EXPECT_EQ(map, c.expected) << c.what;
  }
}

// An opening quote goes even when nothing closes it, while a closing quote without an opening one
// stays. Blanks right after the opening quote are skipped and the later quote is then kept: "
// abc" gives abc".
TEST(ConfigFile, QuotesAroundValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"abc\"", "abc"},        {"\"a b c\"  # c", "a b c"}, {"\"abc", "abc"},
      {"abc\"", "abc\""},        {"\"  abc\"", "abc\""},      {"\"\"", ""},
      {"\"   \"", ""},           {"  plain", "plain"},        {"", ""},
  };
  for (const auto& [after, value] : cases) {
    qv::ConfigMap map;
    qv::parseConfigText("[s]\nk=" + after + "\n", map);
    EXPECT_EQ(map["s:k"], value) << after;
  }
}

TEST(ConfigFile, FirstDefinitionWinsWithAWarningForEachLaterOne) {
  // The capture has to exist before the parse that logs.
  qvtest::LogCapture log;
  qv::ConfigMap map;
  qv::parseConfigText("[p]\nk=1\nk=2\nk=3\n", map);
  EXPECT_EQ(map["p:k"], "1");
  // k=2 and k=3 give the same warning text, so the second shows up only as the suppression line.
  EXPECT_EQ(log.text(),
            "WARNING: 'k' defined more than once in 'p'\n"
            "(Suppressed a repeated message)\n");
}

// Only three spellings of true count, so tRUE is false. Otherwise a leading nonzero integer within
// 32 bits means true: 2x passes, 2147483648 is out of range and gives false.
TEST(ConfigFile, StartFullscreenValues) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"true", true},   {"TRUE", true},   {"True", true},         {"false", false},
      {"FALSE", false}, {"False", false}, {"1", true},            {"yes", false},
      {"2x", true},     {"-1", true},     {"0", false},           {"", false},
      {"+1", false},    {"tRUE", false},  {"2147483647", true},   {"-2147483648", true},
      {"2147483648", false}, {"99999999999999999999", false},     {"-", false},
  };
  for (const auto& [value, fullscreen] : cases) EXPECT_EQ(qv::readStartFullscreen(value), fullscreen) << value;
}

}  // namespace
