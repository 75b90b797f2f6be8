/*
 * Checks how resource names and kinds lead to records in a registry that outlives a single test. A
 * name is brought to a canonical form by parsing its settings and writing them back; that form and
 * the kind together pick the record, but registered short names are tried before record names.
 * Kinds are handed out as snapshots, so a later change shows in a new lookup and not in one
 * already held. Each test fills the registry itself and the fixture destroys it afterwards.
 */
#include "resources/resource_registry.h"

#include "resources/game_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ResourceRegistry : public ::testing::Test {
 protected:
  // Without this, records, short names and kinds from one test would still be there in the next,
  // and a result such as "never registered" would depend on test order.
  void TearDown() override { qv::destroyResourceRegistry(); }
};

struct CanonicalCase {
  std::string name;
  std::string canonical;
  // Compared with !settings.isNull(), so "font{}" counts as having settings: an empty object is
  // not null.
  bool hasSettings;
};

TEST_F(ResourceRegistry, CanonicalNamesWriteSettingsBackThroughJsonCpp) {
  const std::vector<CanonicalCase> cases = {
      {"hero.png", "hero.png", false},
      {"hero.png  ", "hero.png  ", false},  // no "{": trailing spaces stay
      {"", "", false},
      {"mat {\"b\":1,\"a\":2}", "mat{\n\t\"a\" : 2,\n\t\"b\" : 1\n}", true},
      {"mat\t{\"a\":2}", "mat\t{\n\t\"a\" : 2\n}", true},  // only spaces are trimmed
      {"{\"a\":true}", "{\n\t\"a\" : true\n}", true},     // only settings: empty base
      {"font{}", "font{}", true},
      {"m{\"a\":1,}", "m{\n\t\"a\" : 1\n}", true},          // trailing comma accepted
      {"m{/* why */\"a\":1}", "m{\n\t\"a\" : 1\n}", true},  // comments dropped
      {"m{\"a\":1} and more", "m{\n\t\"a\" : 1\n}", true},  // text after the value ignored
  };
  for (const auto& c : cases) {
    Json::Value settings;
    EXPECT_EQ(qv::splitResourceName(c.name, settings), c.canonical) << c.name;
    EXPECT_EQ(!settings.isNull(), c.hasSettings) << c.name;
  }
}

TEST_F(ResourceRegistry, EqualSettingsWrittenDifferentlyShareOneRecord) {
  qv::Resource* a = qv::findOrCreateResource("Material", "glow{\"size\":2,\"tint\":[1,0]}");
  // These differ from the first name in spaces before the brace, key order, inner whitespace and a
  // trailing comma, all of which the canonical form evens out.
  const std::vector<std::string> sameNames = {
      "glow   {\"size\":2,\"tint\":[1,0]}",
      "glow{ \"tint\" : [ 1, 0 ], \"size\" : 2 }",
      "glow{\n\"size\":2,\n\"tint\":[1,0],\n}",
  };
  for (const auto& name : sameNames) EXPECT_EQ(qv::findOrCreateResource("Material", name), a) << name;

  // One changed value (size 3 for 2) or another kind is enough for a separate record.
  EXPECT_NE(qv::findOrCreateResource("Material", "glow{\"size\":3,\"tint\":[1,0]}"), a);
  EXPECT_NE(qv::findOrCreateResource("Image", "glow{\"size\":2,\"tint\":[1,0]}"), a);

  EXPECT_EQ(a->kind, "Material");
  EXPECT_EQ(a->settings["size"].asInt(), 2);
  // Looking a record up neither takes a reference nor starts a load.
  EXPECT_EQ(a->refcount, 0u);
  EXPECT_EQ(a->state, qv::ResourceState::Unloaded);
  EXPECT_EQ(a->loadedData, nullptr);
  EXPECT_FALSE(a->openable);
}

TEST_F(ResourceRegistry, ShortNamesResolveFirstAndTheFirstRegistrationWins) {
  qv::Resource* a = qv::findOrCreateResource("Image", "images/a.png");
  qv::Resource* b = qv::findOrCreateResource("Image", "images/b.png");
  // Created before the short name exists, so the lookup below has two candidates and shows that
  // the short name wins.
  qv::Resource* other = qv::findOrCreateResource("Image", "logo");  // a record named like the short name

  qv::registerResourceNames({{a, "logo"}});
  qv::registerResourceNames({{b, "logo"}});

  EXPECT_EQ(qv::findOrCreateResource("Image", "logo"), a);
  EXPECT_NE(qv::findOrCreateResource("Image", "logo"), other);
  EXPECT_EQ(qv::findOrCreateResource("Audio", "logo")->kind, "Audio");  // names are per kind
  EXPECT_TRUE(a->openable);
  EXPECT_TRUE(b->openable);  // the losing registration still marks its record
  EXPECT_FALSE(other->openable);

  EXPECT_EQ(qv::findOpenableResource("Image", "logo"), a);
  EXPECT_EQ(qv::findOpenableResource("Image", "images/b.png"), b);
  EXPECT_EQ(qv::findOpenableResource("Image", "nothing.png"), nullptr);
  // This creates the record but leaves openable false, so the lookup below gives null just as for
  // a name without a record.
  qv::findOrCreateResource("Image", "exists.png");
  EXPECT_EQ(qv::findOpenableResource("Image", "exists.png"), nullptr);  // never registered
}

TEST_F(ResourceRegistry, ASetupsWorthOfShortNamesPerKindResolve) {
  std::vector<std::pair<qv::Resource*, std::string>> names;
  for (int i = 0; i < qv::maxSetupNamesPerKind; ++i)
    names.emplace_back(qv::findOrCreateResource("Audio", "sounds/" + std::to_string(i) + ".opus"),
                       "s" + std::to_string(i));
  qv::registerResourceNames(names);
  // Samples 0, 499, 998 and so on up to 4990; the last name is past the final step and is checked
  // by itself below, which relies on the limit being 5000.
  for (int i = 0; i < qv::maxSetupNamesPerKind; i += 499)
    EXPECT_EQ(qv::findOrCreateResource("Audio", "s" + std::to_string(i)), names[i].first);
  EXPECT_EQ(qv::findOrCreateResource("Audio", "s4999"), names.back().first);
}

TEST_F(ResourceRegistry, UnknownKindsLoadNothingAndAreNotStoredByLookups) {
  qv::ResourceKindRef kind = qv::getResourceKind("Nonsense");
  EXPECT_EQ(kind->folder, "");
  EXPECT_EQ(kind->keyFunction("x", nullptr), "");
  EXPECT_EQ(kind->loader("0", nullptr), nullptr);
  EXPECT_FALSE(kind->finisher);
  kind->freeData(nullptr);

  qv::setResourceKindFolder("Nonsense", "stuff/");
  EXPECT_EQ(qv::getResourceKindFolder("Nonsense"), "stuff/");
  // Setting a folder gives the kind an entry but leaves the default loader, which returns null.
  EXPECT_EQ(qv::getResourceKind("Nonsense")->loader("0", nullptr), nullptr);
  EXPECT_EQ(kind->folder, "");  // an earlier snapshot is not changed under its holder
}

TEST_F(ResourceRegistry, RegisteringAKindReplacesItWhole) {
  qv::setResourceKindFolder("Lore", "lore/");
  int freed = 0;
  qv::registerResourceKind(
      "Lore", [](const std::string& input, qv::Resource*) { return "LORE" + input; },
      [](const std::string&, qv::Resource*) -> void* { return nullptr; },
      [&freed](void*) { ++freed; });
  qv::ResourceKindRef kind = qv::getResourceKind("Lore");
  // The folder set above is gone: registration starts from a fresh kind and does not merge into
  // the old one.
  EXPECT_EQ(kind->folder, "");
  EXPECT_EQ(kind->keyFunction("a", nullptr), "LOREa");
  kind->freeData(nullptr);
  EXPECT_EQ(freed, 1);

  qv::registerFinishingResourceKind("Lore", nullptr, nullptr, [](void*) {}, nullptr);
  EXPECT_TRUE(qv::getResourceKind("Lore")->finisher);
  EXPECT_EQ(qv::getResourceKind("Lore")->keyFunction("a", nullptr), "");  // default functions
}

}  // namespace
