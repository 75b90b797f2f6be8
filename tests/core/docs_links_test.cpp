// The links of the documentation: every relative link and anchor in README.md and docs/
// must lead to a file that exists and, with an anchor, to a heading of that page, with
// anchors made as GitHub makes them from a heading's text. A page that moves or a heading
// that is renamed then fails here instead of leaving a reader at a dead end.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/engine_run.h"

namespace {
namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t indentOf(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}
bool blank(const std::string& line) { return indentOf(line) == line.size(); }

// A page's prose: its lines with fenced and indented code blocks emptied, so that neither
// a link-like text nor a "#" comment in an example counts.
std::vector<std::string> proseLines(const std::string& text) {
  std::vector<std::string> lines = splitLines(text);
  bool fenced = false, indentedCode = false;
  std::string previous;
  for (std::string& line : lines) {
    const std::string original = line;
    if (line.rfind("```", indentOf(line)) == indentOf(line) && indentOf(line) < 4) {
      fenced = !fenced;
      line.clear();
    } else if (fenced) {
      line.clear();
    } else if (!blank(line) && indentOf(line) >= 4 && (blank(previous) || indentedCode)) {
      indentedCode = true;
      line.clear();
    } else if (!blank(line)) {
      indentedCode = false;
    }
    previous = original;
  }
  return lines;
}

// A block's text with the contents of its code spans blanked out: a run of backticks opens a
// span only when a run of the same length closes it later in the block, as Markdown reads it.
std::string withoutCodeSpans(std::string block) {
  size_t i = 0;
  while (i < block.size()) {
    if (block[i] != '`') {
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < block.size() && block[i + run] == '`') ++run;
    size_t close = std::string::npos;
    for (size_t j = i + run; j < block.size();) {
      if (block[j] != '`') {
        ++j;
        continue;
      }
      size_t other = 0;
      while (j + other < block.size() && block[j + other] == '`') ++other;
      if (other == run) {
        close = j;
        break;
      }
      j += other;
    }
    if (close == std::string::npos) {
      i += run;
      continue;
    }
    for (size_t k = i + run; k < close; ++k)
      if (block[k] != '\n') block[k] = ' ';
    i = close + run;
  }
  return block;
}

// The prose cut into blocks: paragraphs between blank lines, and each table row alone (a
// code span never reaches from one row into the next).
std::vector<std::string> blocksOf(const std::vector<std::string>& lines) {
  std::vector<std::string> blocks;
  std::string block;
  auto flush = [&] {
    if (!block.empty()) blocks.push_back(block);
    block.clear();
  };
  for (const std::string& line : lines) {
    if (blank(line)) {
      flush();
    } else if (line[indentOf(line)] == '|') {
      flush();
      blocks.push_back(line);
    } else {
      block += line + "\n";
    }
  }
  flush();
  return blocks;
}

// GitHub's anchor of a heading: its text as shown, lower-cased, with every character but
// letters, digits, spaces, hyphens and underscores dropped and spaces made hyphens; a
// heading whose anchor is taken already gets "-1", "-2", ... after it.
std::string anchorOf(std::string heading) {
  heading = std::regex_replace(heading, std::regex(R"(!?\[([^\]]*)\]\([^)]*\))"), "$1");
  std::string anchor;
  for (unsigned char ch : heading) {
    if (ch >= 0x80 || std::isalnum(ch) || ch == '-' || ch == '_') {
      anchor += char(std::tolower(ch));
    } else if (ch == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

std::set<std::string> anchorsOf(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  const std::regex heading(R"(^ {0,3}#{1,6}[ \t]+(.*?)[ \t#]*$)");
  for (const std::string& line : proseLines(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, heading)) continue;
    const std::string base = anchorOf(m[1].str());
    const int n = seen[base]++;
    anchors.insert(n == 0 ? base : base + "-" + std::to_string(n));
  }
  return anchors;
}

// Each broken link of the page as "page: target (why)", the page named relative to root.
std::vector<std::string> brokenLinks(const fs::path& root, const fs::path& page) {
  std::vector<std::string> broken;
  const std::string name = fs::relative(page, root).generic_string();
  const std::regex link(R"(\]\(([^()\s]*)(?:\s+"[^"]*")?\))");
  std::map<fs::path, std::set<std::string>> anchorCache;
  for (const std::string& block : blocksOf(proseLines(readText(page)))) {
    const std::string prose = withoutCodeSpans(block);
    for (std::sregex_iterator it(prose.begin(), prose.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1].str();
      if (std::regex_search(target, std::regex("^[a-zA-Z][a-zA-Z0-9+.-]*:"))) continue;  // a URL
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path resolved = file.empty() ? page : (page.parent_path() / file).lexically_normal();
      if (target.empty() || !fs::exists(resolved)) {
        broken.push_back(name + ": " + target + " (no such file)");
        continue;
      }
      if (hash == std::string::npos) continue;
      if (fs::is_directory(resolved) || resolved.extension() != ".md") {
        broken.push_back(name + ": " + target + " (an anchor into a file that is not a page)");
        continue;
      }
      if (!anchorCache.contains(resolved)) anchorCache[resolved] = anchorsOf(readText(resolved));
      if (!anchorCache[resolved].contains(target.substr(hash + 1)))
        broken.push_back(name + ": " + target + " (no such heading)");
    }
  }
  return broken;
}

std::vector<fs::path> documentationPages(const fs::path& root) {
  std::vector<fs::path> pages{root / "README.md"};
  for (const auto& entry : fs::recursive_directory_iterator(root / "docs"))
    if (entry.is_regular_file() && entry.path().extension() == ".md") pages.push_back(entry.path());
  return pages;
}

TEST(DocsLinks, EveryRelativeLinkAndAnchorOfTheDocsResolves) {
  const fs::path root = qvtest::sourceRoot();
  const std::vector<fs::path> pages = documentationPages(root);
  ASSERT_GT(pages.size(), 5u);
  std::string broken;
  for (const fs::path& page : pages)
    for (const std::string& b : brokenLinks(root, page)) broken += b + "\n";
  EXPECT_EQ(broken, "");
  // The README's index reaches every page of docs/ that is not under docs/lua/ (which its
  // own index lists), so a new page is found from the front door.
  const std::string readme = readText(root / "README.md");
  for (const fs::path& page : pages) {
    const std::string rel = fs::relative(page, root).generic_string();
    if (rel == "README.md" || rel.rfind("docs/lua/", 0) == 0) continue;
    EXPECT_NE(readme.find("](" + rel), std::string::npos) << "README.md does not link " << rel;
  }
}

// The check itself, on a small tree of pages: each case is a link and whether it is broken.
TEST(DocsLinks, TheCheckNamesEachBrokenLinkAndNoOther) {
  const fs::path root = fs::temp_directory_path() / ("qv_docs_links_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "docs" / "sub");
  std::ofstream(root / "docs" / "other.md") << "# Other page\n\n## Where things go\n\n## Dialogue (Lore)\n\n"
                                               "## game.json\n\n## Twice\n\n## Twice\n\n"
                                               "## `QV_X`: a `code` heading\n\n"
                                               "```sh\n# not a heading\n```\n";
  std::ofstream(root / "docs" / "sub" / "deep.md") << "# Deep\n";
  std::ofstream(root / "docs" / "picture.png") << "png";
  struct Case {
    std::string link;
    bool broken;
  };
  const std::vector<Case> cases = {
      {"[a](other.md)", false},
      {"[a](other.md#where-things-go)", false},
      {"[a](other.md#dialogue-lore)", false},
      {"[a](other.md#gamejson)", false},
      {"[a](other.md#twice)", false},
      {"[a](other.md#twice-1)", false},
      {"[a](other.md#qv_x-a-code-heading)", false},
      {"[a](sub/deep.md#deep)", false},
      {"[a](sub/../other.md)", false},
      {"[a](sub/)", false},
      {"![a picture\nover two lines](picture.png)", false},
      {"[a](https://example.org/missing.md)", false},
      {"[a](#a-page)", false},
      {"`[not a link](missing.md)`", false},
      {"[a](missing.md)", true},
      {"[a](other.md#no-such-heading)", true},
      {"[a](other.md#twice-2)", true},
      {"[a](other.md#not-a-heading)", true},
      {"[a](Other.md)", true},
      {"[a](#nowhere)", true},
      {"[a](picture.png#x)", true},
      {"[a]()", true},
  };
  std::string page = "# A page\n\n";
  for (const Case& c : cases) page += c.link + "\n\n";
  page += "    [in an indented example](missing.md)\n\n```md\n[in a fenced example](missing.md)\n```\n";
  std::ofstream(root / "docs" / "page.md") << page;

  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.broken) {
      const std::string target = c.link.substr(c.link.find("](") + 2, c.link.size() - c.link.find("](") - 3);
      expected.push_back("docs/page.md: " + target);
    }
  std::vector<std::string> found;
  for (const std::string& b : brokenLinks(root, root / "docs" / "page.md")) found.push_back(b.substr(0, b.find(" (")));
  EXPECT_EQ(found, expected);
  fs::remove_all(root);
}

}  // namespace
