#include "resources/resource_loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>

#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "resources/missing_files.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "resources/resource_key.h"

namespace {

using qv::Resource;
using qv::ResourceState;
using qvtest::Gate;
using qvtest::hasData;
using qvtest::refcountOf;
using qvtest::settleResources;
using qvtest::stateOf;

TEST(ResourceLoaderCount, IsOnePerProcessorFromOneToSixtyFour) {
  const std::vector<std::pair<int, int>> cases = {{-1, 1}, {0, 1}, {1, 1}, {8, 8}, {64, 64}, {128, 64}};
  for (auto [processors, threads] : cases) EXPECT_EQ(qv::loaderThreadCountFor(processors), threads);
}

TEST(ResourceKeyInput, IsTheFolderAndTheNameBeforeItsSettings) {
  struct Case {
    std::string name, folder, input;
  };
  const std::vector<Case> cases = {
      {"*Erase2D", "materials/", "*Erase2D"},  // built-in names have no folder
      {"Erase2D", "materials/", "materials/Erase2D"},
      {"hero.png", "", "hero.png"},
  };
  for (const auto& c : cases) {
    Resource record;
    record.canonicalName = c.name;
    EXPECT_EQ(qv::resourceKeyInput(record, c.folder), c.input) << c.name;
  }
  // Records that differ only in their settings read the same file.
  Json::Value ignored;
  Resource withSettings;
  withSettings.canonicalName = qv::splitResourceName("glow {\"size\":2}", ignored);
  EXPECT_EQ(qv::resourceKeyInput(withSettings, "fx/"), "fx/glow");
}

// The resource system with the fake kind, with one loader thread or eight.
class ResourceLoadingThreaded : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fake.registerKind();
    qv::startResourceLoaders(GetParam());
  }
  void TearDown() override {
    qv::stopResourceSystem();
    fake.freeLeftovers();
  }
  Resource* record(const std::string& name) { return qv::findOrCreateResource("Fake", name); }

  qvtest::FakeKind fake;
};

INSTANTIATE_TEST_SUITE_P(Loaders, ResourceLoadingThreaded, ::testing::Values(1, 8),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

TEST_P(ResourceLoadingThreaded, TheFirstReferenceLoadsAndTheLastReleaseUnloads) {
  Resource* a = record("a");
  qv::takeResourceReference(a);
  qv::takeResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Loaded);
  EXPECT_TRUE(hasData(a));
  EXPECT_EQ(fake.loads("a"), 1);

  qv::releaseResourceReference(a);  // only the count changes
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Loaded);
  EXPECT_EQ(refcountOf(a), 1u);

  qv::releaseResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Unloaded);
  EXPECT_FALSE(hasData(a));
  EXPECT_EQ(fake.frees("a"), 1);

  qv::takeResourceReference(a);  // and loads anew
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Loaded);
  EXPECT_EQ(fake.loads("a"), 2);
  qv::releaseResourceReference(a);
}

TEST_P(ResourceLoadingThreaded, AFailedLoadIsLoadedWithoutData) {
  fake.failLoadsOf("broken");
  Resource* broken = record("broken");
  qv::takeResourceReference(broken);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(broken), ResourceState::Loaded);
  EXPECT_FALSE(hasData(broken));
  qv::releaseResourceReference(broken);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(broken), ResourceState::Unloaded);
}

TEST_P(ResourceLoadingThreaded, AReleaseBelowTheLinksThatHoldARecordIsAnUnderflow) {
  fake.link("owner", "shared");
  Resource* owner = record("owner");
  Resource* shared = record("shared");
  qv::takeResourceReference(owner);
  ASSERT_TRUE(settleResources());
  ASSERT_EQ(refcountOf(shared), 1u);

  qvtest::LogCapture log;
  qv::releaseResourceReference(shared);  // only the owner's link holds it
  qv::releaseResourceReference(record("never"));
  EXPECT_EQ(log.text(), "WARNING: Fake res underflow\n(Suppressed a repeated message)\n");
  EXPECT_EQ(refcountOf(shared), 1u);
  EXPECT_EQ(refcountOf(record("never")), 0u);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(shared), ResourceState::Loaded);
  qv::releaseResourceReference(owner);
}

TEST_P(ResourceLoadingThreaded, ARecordLetGoBeforeAnyLoaderSeesItIsNeverLoaded) {
  // Every loader thread is held inside a load of its own.
  std::vector<std::unique_ptr<Gate>> gates;
  std::vector<Resource*> busy;
  for (int i = 0; i < GetParam(); ++i) {
    gates.push_back(std::make_unique<Gate>());
    fake.holdLoadAt(gates.back().get(), "busy" + std::to_string(i));
    busy.push_back(record("busy" + std::to_string(i)));
    qv::takeResourceReference(busy.back());
  }
  for (auto& gate : gates) ASSERT_FALSE(gate->awaitArrival().empty());

  Resource* brief = record("brief");
  qv::takeResourceReference(brief);
  qv::releaseResourceReference(brief);
  for (auto& gate : gates) gate->open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(fake.loads("brief"), 0);
  EXPECT_EQ(stateOf(brief), ResourceState::Unloaded);
  for (Resource* r : busy) qv::releaseResourceReference(r);
}

TEST_P(ResourceLoadingThreaded, DataArrivingForARecordReleasedWhileLoadingIsFreedAtOnce) {
  Gate loading;
  fake.holdLoadAt(&loading, "slow");
  Resource* slow = record("slow");
  qv::takeResourceReference(slow);
  ASSERT_EQ(loading.awaitArrival(), "slow");
  EXPECT_EQ(stateOf(slow), ResourceState::Loading);
  qv::releaseResourceReference(slow);
  loading.open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(slow), ResourceState::Unloaded);
  EXPECT_EQ(fake.loads("slow"), 1);
  EXPECT_EQ(fake.frees("slow"), 1);
}

TEST_P(ResourceLoadingThreaded, SoftDependenciesLoadWithoutBeingAwaitedAndGoAfterTheirOwner) {
  Gate dependencyLoad;
  fake.holdLoadAt(&dependencyLoad, "b");
  fake.link("a", "b");
  Resource* a = record("a");
  Resource* b = record("b");
  qv::takeResourceReference(a);
  ASSERT_EQ(dependencyLoad.awaitArrival(), "b");
  // With one loader thread, b waits in the queue behind a; either way a does not wait.
  if (GetParam() > 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stateOf(a) != ResourceState::Loaded && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stateOf(a), ResourceState::Loaded);
    EXPECT_EQ(stateOf(b), ResourceState::Loading);
  }
  dependencyLoad.open();
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(b), ResourceState::Loaded);
  EXPECT_EQ(refcountOf(b), 1u);

  qv::releaseResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(a), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(b), ResourceState::Unloaded);
  EXPECT_EQ(fake.liveData(), 0);
}

TEST_P(ResourceLoadingThreaded, HardDependenciesLoadFirstAndOutliveTheirOwnersData) {
  fake.link("a", "b", true);
  Resource* a = record("a");
  Resource* b = record("b");
  ResourceState seenFromLoader = ResourceState::Unloaded;
  fake.onLoad("a", [&] { seenFromLoader = stateOf(b); });
  qv::takeResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(seenFromLoader, ResourceState::Loaded);

  // Its own reference gone, b stays for a's sake.
  qv::takeResourceReference(b);
  qv::releaseResourceReference(b);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(b), ResourceState::Loaded);
  EXPECT_EQ(fake.frees("b"), 0);

  qv::releaseResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(b), ResourceState::Unloaded);
  EXPECT_EQ(fake.freeOrder(), (std::vector<std::string>{"a", "b"}));
}

TEST_P(ResourceLoadingThreaded, HardCyclesAreLinkedButNotAwaited) {
  fake.link("self", "self", true);
  fake.link("p", "q", true);
  fake.link("q", "p", true);
  qvtest::LogCapture log;
  Resource* self = record("self");
  Resource* p = record("p");
  qv::takeResourceReference(self);
  qv::takeResourceReference(p);
  ASSERT_TRUE(settleResources());  // a wait on either cycle would never end
  EXPECT_EQ(stateOf(self), ResourceState::Loaded);
  EXPECT_EQ(stateOf(p), ResourceState::Loaded);
  EXPECT_EQ(stateOf(record("q")), ResourceState::Loaded);
  EXPECT_EQ(log.text(), "");
  Resource* q = record("q");
  {
    std::lock_guard lock(qv::resourceMutex);
    EXPECT_TRUE(self->dependencies.count(self));
    EXPECT_TRUE(q->hardDependants.count(p));
  }
}

TEST_P(ResourceLoadingThreaded, TheLoaderGetsTheHashedKeyOfItsKindsKeyString) {
  std::string keySeen;
  qv::registerResourceKind(
      "Keyed", [](const std::string& input, Resource*) { return "KEYED_PREFIX" + input; },
      [&keySeen](const std::string& key, Resource*) -> void* {
        keySeen = key;
        return nullptr;
      },
      nullptr);
  qv::setResourceKindFolder("Keyed", "things/");
  Resource* r = qv::findOrCreateResource("Keyed", "box{\"w\":1}");
  qv::takeResourceReference(r);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(keySeen, qv::hashResourceKey("KEYED_PREFIXthings/box"));
  qv::releaseResourceReference(r);
}

// A load that gives no data because no game source holds the file says so once per
// record, for the kinds that ask for it; a file that is there but does not load, a kind
// that loads silently and a record with no file of its own say nothing.
TEST_P(ResourceLoadingThreaded, ALoadThatFindsNoFileIsReportedOncePerRecord) {
  qvtest::TempFolder folder;
  qvtest::writeFile(folder.path() / qv::hashResourceKey("things/there"), "not what the kind reads");
  ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
  auto nothing = [](const std::string&, Resource*) -> void* { return nullptr; };
  auto named = [](const std::string& input, Resource*) { return input == "things/own" ? std::string() : input; };
  qv::registerResourceKind("Sought", named, nothing, nullptr);
  qv::registerResourceKind("Quiet", named, nothing, nullptr);
  qv::setResourceKindFolder("Sought", "things/");
  qv::setResourceKindFolder("Quiet", "things/");
  qv::reportMissingFiles("Sought");

  qvtest::LogCapture log;
  auto loadOnce = [](Resource* r) {
    qv::takeResourceReference(r);
    ASSERT_TRUE(settleResources());
    qv::releaseResourceReference(r);
    ASSERT_TRUE(settleResources());
  };
  for (int round = 0; round < 2; ++round)
    for (const char* name : {"missing", "there", "own"}) {
      loadOnce(qv::findOrCreateResource("Sought", name));
      loadOnce(qv::findOrCreateResource("Quiet", name));
    }
  qv::unmountGameSources();
  EXPECT_EQ(log.text(), "WARNING: No game archive holds the Sought 'missing'; its handle never loads.\n");
}

// --- faults that the plain rules leave open, each interleaving forced with gates ---

// Half of a soft cycle is unloaded while the other half's link still holds its count; a
// new reference then must load it again, not just count.
TEST_P(ResourceLoadingThreaded, ASoftCycleHalfUnloadedLoadsAgainOnANewReference) {
  fake.link("a", "b");
  fake.link("b", "a");
  Resource* a = record("a");
  qv::takeResourceReference(a);
  ASSERT_TRUE(settleResources());
  ASSERT_EQ(stateOf(record("b")), ResourceState::Loaded);

  Gate freeing;
  fake.holdFreeAt(&freeing);
  qv::releaseResourceReference(a);
  std::string first = freeing.awaitArrival();
  ASSERT_FALSE(first.empty());
  Resource* unloaded = record(first);
  EXPECT_EQ(stateOf(unloaded), ResourceState::Unloaded);
  qv::takeResourceReference(unloaded);  // the other half still links to it
  freeing.open();

  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(unloaded), ResourceState::Loaded);
  EXPECT_TRUE(hasData(unloaded));

  qv::releaseResourceReference(unloaded);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(record("a")), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(record("b")), ResourceState::Unloaded);
  EXPECT_EQ(fake.liveData(), 0);
}

// y -> x -> d, with d first in pointer order: letting go of y and of d's own reference
// queues d, x and y together, and d can be unloaded while x is still loaded. Needing x
// again (or d itself) must bring d back.
TEST_P(ResourceLoadingThreaded, ADependencyUnloadedBeforeItsDependantLoadsAgainWhenNeeded) {
  if (GetParam() != 1) GTEST_SKIP() << "the queue order is forced with one loader thread";
  for (const std::string takeOn : {"dependant", "dependency"}) {
    SCOPED_TRACE(takeOn);
    std::vector<Resource*> three = {record(takeOn + "1"), record(takeOn + "2"), record(takeOn + "3")};
    std::sort(three.begin(), three.end());
    Resource* d = three[0];
    Resource* x = three[1];
    Resource* y = three[2];
    fake.link(y->canonicalName, x->canonicalName);
    fake.link(x->canonicalName, d->canonicalName);
    qv::takeResourceReference(y);
    qv::takeResourceReference(d);
    ASSERT_TRUE(settleResources());
    ASSERT_EQ(stateOf(x), ResourceState::Loaded);

    Gate busy;
    fake.holdLoadAt(&busy, takeOn + "busy");
    Resource* busyRecord = record(takeOn + "busy");
    qv::takeResourceReference(busyRecord);
    ASSERT_EQ(busy.awaitArrival(), takeOn + "busy");
    qv::releaseResourceReference(y);
    qv::releaseResourceReference(d);

    Gate freeing;
    fake.holdFreeAt(&freeing, d->canonicalName);
    busy.open();
    ASSERT_EQ(freeing.awaitArrival(), d->canonicalName);
    EXPECT_EQ(stateOf(x), ResourceState::Loaded);
    Resource* taken = takeOn == "dependant" ? x : d;
    qv::takeResourceReference(taken);
    freeing.open();

    ASSERT_TRUE(settleResources());
    EXPECT_EQ(stateOf(d), ResourceState::Loaded);
    // Held on its own, d no longer needs x, which goes.
    EXPECT_EQ(stateOf(x), takeOn == "dependant" ? ResourceState::Loaded : ResourceState::Unloaded);
    qv::releaseResourceReference(taken);
    qv::releaseResourceReference(busyRecord);
    ASSERT_TRUE(settleResources());
    EXPECT_EQ(stateOf(d), ResourceState::Unloaded);
    EXPECT_EQ(stateOf(x), ResourceState::Unloaded);
  }
  EXPECT_EQ(fake.liveData(), 0);
}

// A hard link made while its dependency is between freeing its data and letting go of its
// own hard links: the waiter must not poll an Unloaded record for ever.
TEST_P(ResourceLoadingThreaded, AHardWaitOnARecordBeingUnloadedEndsWithItLoaded) {
  if (GetParam() < 2) GTEST_SKIP() << "one loader thread is held inside the unload";
  fake.link("b", "c", true);
  Resource* owner = record("owner");
  Resource* b = record("b");
  qv::takeResourceReference(owner);
  qv::takeResourceReference(b);
  ASSERT_TRUE(settleResources());

  Gate freeing;
  fake.holdFreeAt(&freeing, "b");
  qv::releaseResourceReference(b);
  ASSERT_EQ(freeing.awaitArrival(), "b");
  EXPECT_EQ(stateOf(b), ResourceState::Unloading);

  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    freeing.open();
  });
  bool ended = qvtest::finishesWithin(std::chrono::seconds(60), [&] { qv::addHardDependency(owner, b, true); });
  opener.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(stateOf(b), ResourceState::Loaded);
  EXPECT_TRUE(hasData(b));

  qv::releaseResourceReference(owner);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(b), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(record("c")), ResourceState::Unloaded);
}

// References taken and dropped while loader threads unload: no record may be left
// half unloaded, and the last word decides its state.
TEST_P(ResourceLoadingThreaded, ReferencesRacingUnloadsLeaveNoRecordStuck) {
  fake.link("churn", "anchor", true);
  fake.link("churn", "leaf");
  Resource* churn = record("churn");
  auto flip = [&] {
    for (int i = 0; i < 400; ++i) {
      qv::takeResourceReference(churn);
      if (i % 7 == 0) std::this_thread::yield();
      qv::releaseResourceReference(churn);
    }
  };
  std::thread one(flip), two(flip);
  one.join();
  two.join();
  qv::takeResourceReference(churn);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(churn), ResourceState::Loaded);
  EXPECT_EQ(stateOf(record("anchor")), ResourceState::Loaded);
  EXPECT_EQ(stateOf(record("leaf")), ResourceState::Loaded);
  qv::releaseResourceReference(churn);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(stateOf(churn), ResourceState::Unloaded);
  EXPECT_EQ(stateOf(record("anchor")), ResourceState::Unloaded);
  EXPECT_EQ(fake.liveData(), 0);
}

TEST_P(ResourceLoadingThreaded, DataArrivingForARecordWithDataFreesTheEarlierData) {
  Resource* a = record("a");
  qv::takeResourceReference(a);
  ASSERT_TRUE(settleResources());
  ASSERT_EQ(fake.liveData(), 1);

  qvtest::LogCapture log;
  qv::finishResourceLoad(a, new qvtest::FakeData{"a"});
  EXPECT_EQ(log.text(), "WARNING: Impossible res fail\n");
  EXPECT_EQ(fake.frees("a"), 1);  // the earlier data, not lost
  qv::releaseResourceReference(a);
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(fake.frees("a"), 2);
}

TEST_P(ResourceLoadingThreaded, LoadsOfUnknownKindsAndFolderChangesDoNotRace) {
  std::vector<Resource*> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(qv::findOrCreateResource(i % 2 ? "Fake" : "Unheard" + std::to_string(i),
                                               "r" + std::to_string(i)));
    qv::takeResourceReference(records.back());
    qv::setResourceKindFolder("Fake", i % 2 ? "one/" : "two/");
    qv::setResourceKindFolder("Unheard" + std::to_string(i), "x/");
  }
  ASSERT_TRUE(settleResources());
  for (Resource* r : records) EXPECT_EQ(stateOf(r), ResourceState::Loaded);
  for (const std::string& input : fake.keyInputs())
    EXPECT_TRUE(input.starts_with("one/r") || input.starts_with("two/r") || input.starts_with("r"))
        << input;
  for (Resource* r : records) qv::releaseResourceReference(r);
}

TEST_P(ResourceLoadingThreaded, ABoundedStormOfReferencesEndsWithNothingLeftOpen) {
  // A graph of soft links with chains and cycles, hard links only along a chain.
  constexpr int count = 24;
  std::mt19937 random(1234);
  for (int i = 0; i < count; ++i) {
    std::string from = "n" + std::to_string(i);
    fake.link(from, "n" + std::to_string(random() % count));
    if (i + 1 < count && i % 4 == 0) fake.link(from, "n" + std::to_string(i + 1), true);
  }
  std::vector<Resource*> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back(record("n" + std::to_string(i)));

  auto storm = [&](unsigned seed) {
    std::mt19937 pick(seed);
    std::vector<Resource*> held;
    for (int step = 0; step < 600; ++step) {
      if (held.empty() || pick() % 2) {
        held.push_back(nodes[pick() % count]);
        qv::takeResourceReference(held.back());
      } else {
        size_t at = pick() % held.size();
        qv::releaseResourceReference(held[at]);
        held.erase(held.begin() + static_cast<long>(at));
      }
    }
    for (Resource* r : held) qv::releaseResourceReference(r);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t) threads.emplace_back(storm, t + 1);
  for (std::thread& thread : threads) thread.join();

  ASSERT_TRUE(settleResources());
  qvtest::LogCapture log;
  qv::stopResourceSystem();
  EXPECT_EQ(log.text().find("left open"), std::string::npos) << log.text();
  EXPECT_EQ(fake.liveData(), 0);
}

TEST_P(ResourceLoadingThreaded, ShutdownNamesEveryRecordLeftOpen) {
  fake.link("first", "first", true);  // a hard cycle never lets go of itself
  fake.link("second", "second", true);
  qv::takeResourceReference(record("first"));
  qv::takeResourceReference(record("second"));
  qv::takeResourceReference(record("plain"));
  ASSERT_TRUE(settleResources());
  qvtest::LogCapture log;
  qv::stopResourceSystem();
  EXPECT_EQ(log.text(), "WARNING: Fake first left open\nWARNING: Fake second left open\n");
}

// A finisher that runs Lua may ask whether resources are ready; the completion step must
// not hold its queue's lock meanwhile, and the answer counts the work still being done.
class ResourceFinishingThreaded : public ::testing::Test {
 protected:
  void TearDown() override {
    qv::stopResourceSystem();
    fake.freeLeftovers();
  }
  qvtest::FakeKind fake;
};

// No loader thread runs and nothing is queued: the load is made here, as a loader thread
// makes it, so the batch being stored is the only work left when the finisher asks. (With
// loader threads the answer was often no only because a thread was not idle yet.)
TEST_F(ResourceFinishingThreaded, AFinisherAskingWhetherResourcesAreReadyIsToldNo) {
  std::vector<bool> answers;
  fake.registerKind([&answers] { answers.push_back(qv::resourceSystemIdle()); });
  Resource* a = qv::findOrCreateResource("Fake", "a");
  qv::loadResource(a);
  ASSERT_EQ(fake.loads("a"), 1);
  EXPECT_FALSE(qv::resourceSystemIdle()) << "the loaded data waits for the completion step";
  qv::finishLoadedResources();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(qv::resourceSystemIdle());
  // Nothing held it: stored, then let go at once.
  EXPECT_EQ(stateOf(a), ResourceState::Unloaded);
  EXPECT_EQ(fake.frees("a"), 1);
}

// One loader thread loads a, b, c in order, so a and b reach the completion step in one
// batch; a's finisher throws. Every record must still leave Loading: a without data (its
// data freed), b and c finished, and the idle test must hold again.
TEST_F(ResourceFinishingThreaded, AThrowingFinisherFailsItsOwnRecordOnly) {
  std::vector<std::string> finished;
  fake.registerNamedFinisher([&finished](const std::string& name) {
    finished.push_back(name);
    if (name == "a") throw std::runtime_error("a broke");
  });
  qv::startResourceLoaders(1);
  std::vector<Resource*> records;
  for (const char* name : {"a", "b", "c"}) {
    records.push_back(qv::findOrCreateResource("Fake", name));
    qv::takeResourceReference(records.back());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fake.loads("c") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(fake.loads("c"), 1);

  qvtest::LogCapture log;
  qv::finishLoadedResources();  // the batch holding a and b
  ASSERT_TRUE(settleResources());
  EXPECT_EQ(log.text(), "ERROR: a broke\n");
  EXPECT_EQ(finished, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(stateOf(records[0]), ResourceState::Loaded);
  EXPECT_FALSE(hasData(records[0]));
  EXPECT_EQ(fake.frees("a"), 1);
  for (Resource* record : {records[1], records[2]}) {
    EXPECT_EQ(stateOf(record), ResourceState::Loaded) << record->canonicalName;
    EXPECT_TRUE(hasData(record)) << record->canonicalName;
  }
  for (Resource* record : records) qv::releaseResourceReference(record);
}

}  // namespace
