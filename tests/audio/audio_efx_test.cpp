// EFX objects on the null device: filters (values stored raw, sent clamped, re-applied
// after a change), zones (ids, sends, the slot a voice still uses), effects of every type
// with their properties, and the 113 reverb presets.
#include <gtest/gtest.h>

#include <AL/efx.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/al_entry_points.h"
#include "audio/audio_efx.h"
#include "audio/reverb_presets.h"
#include "support/audio_world.h"

namespace {

// Reads a filter's gain from OpenAL itself, past the script's own copy. The script leaves the
// filter's V_ handle in the global __probe, the handle is turned into its record, and the record's
// filterId is queried. Tests compare this with what the script's getter returns to tell the stored
// value from the sent one.
float sentFilterValue(const std::string& expression, ALenum parameter, qvtest::AudioWorld& world) {
  // Looked up once, at the first call, and kept for the process. Callers have started their
  // AudioWorld by then.
  static auto getFilterf = reinterpret_cast<LPALGETFILTERF>(alGetProcAddress("alGetFilterf"));
  // The global still refers to the handle after the helper returns, so the filter stays alive
  // until the next probe or until the script clears __probe. A test that wants the filter
  // collected has to clear it first.
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioFilter* f = qv::toAudioFilter(world.L, -1);
  lua_pop(world.L, 1);
  // A gain sent to OpenAL lies between 0 and 1, so -1 coming back means that nothing was read, and
  // the caller's comparison fails.
  ALfloat value = -1;
  if (f) getFilterf(f->filterId, parameter, &value);
  return value;
}

// Gives the record behind a script filter so a test can look at its users. The pointer is
// borrowed: the record goes when its handle is collected, and until the next probe __probe is what
// surely keeps that handle alive.
qv::AudioFilter* filterOf(qvtest::AudioWorld& world, const std::string& expression) {
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioFilter* f = qv::toAudioFilter(world.L, -1);
  // Popping the stack value does not endanger the record, because __probe still refers to the
  // handle.
  lua_pop(world.L, 1);
  return f;
}

// The same lookup for an effect. It shares __probe with filterOf, so a call to either lets go of
// the handle the other one left there.
qv::AudioEffect* effectOf(qvtest::AudioWorld& world, const std::string& expression) {
  world.run("__probe = " + expression + ".V_");
  lua_getglobal(world.L, "__probe");
  qv::AudioEffect* e = qv::toAudioEffect(world.L, -1);
  lua_pop(world.L, 1);
  return e;
}

TEST(AudioFilters, ValuesAreStoredRawAndSentClampedToWhatTheTypeUses) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("f = makeAudioFilter()"), "");
  // A filter made without a table is of type 3, the band-pass type, with all three volumes at 1.
  EXPECT_EQ(world.text("f.type == 3 and f.volume == 1 and f.highVolume == 1 and f.lowVolume == 1"), "true");
  // One value above the range and one below it: the getters return 2.5 and -1 as written, while
  // OpenAL holds 1.0 and 0.0.
  ASSERT_EQ(world.run("f.volume = 2.5 f.lowVolume = -1"), "");
  EXPECT_EQ(world.number("f.volume"), 2.5);
  EXPECT_EQ(world.number("f.lowVolume"), -1);
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAIN, world), 1.0f);
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAINLF, world), 0.0f);

  // A volume the type does not use is kept and sent when a type that uses it comes.
  ASSERT_EQ(world.run("f.type = FILTER_HIGHPASS f.highVolume = 0.25"), "");
  EXPECT_EQ(world.number("f.highVolume"), 0.25);
  ASSERT_EQ(world.run("f.type = FILTER_BANDPASS"), "");
  // The 0.25 was assigned while the type was high-pass. Finding it here shows that the change of
  // type sent the stored volumes again and not just the type.
  EXPECT_EQ(sentFilterValue("f", AL_BANDPASS_GAINHF, world), 0.25f);

  // Type 7 is stored and refused by OpenAL; it is still a change.
  qv::audioFrameUpdate();
  // The frame update just before has emptied the dirty set, so the mark counted below can come
  // from this assignment alone.
  ASSERT_EQ(world.run("f.type = 7"), "");
  EXPECT_EQ(world.number("f.type"), 7);
  EXPECT_EQ(qv::audioEfx.dirtyAudioFilters.count(filterOf(world, "f")), 1u);
  qv::audioFrameUpdate();
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
  // Equality is judged against the stored raw values. A volume of 2.5 equals the 2.5 kept from
  // before, although 1.0 was what OpenAL got; a comparison with the clamped value would mark the
  // filter here.
  ASSERT_EQ(world.run("f.type = 7 f.volume = 2.5 f.highVolume = 0.25"), "");  // no change: nothing marked
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
  ASSERT_EQ(world.run("g = makeAudioFilter({type = FILTER_LOWPASS, volume = 0.5})"), "");
  EXPECT_EQ(sentFilterValue("g", AL_LOWPASS_GAIN, world), 0.5f);
  // The set was empty before g was made, so the one mark is g's: properties given in the table
  // mark a new filter as later assignments do.
  EXPECT_EQ(qv::audioEfx.dirtyAudioFilters.size(), 1u);
}

// Follows userHandles, the set of plays a filter has to be applied to again after a change. A
// handle enters at the assignment. When a voice merely moves to another filter, its handle stays
// in the old set until that filter changes and the frame update goes through its users.
TEST(AudioFilters, VoicesGetChangedFiltersAgainAndForgetTheOnesTheyNoLongerUse) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("a = makeAudioFilter() b = makeAudioFilter() s = playAudio({}) t = playAudio({})"
                      " s.filter = a t.filter = a"),
            "");
  EXPECT_EQ(world.text("s.filter == a"), "true");
  qv::AudioFilter* a = filterOf(world, "a");
  ASSERT_NE(a, nullptr);
  // No frame update has run yet, so both handles were added by the assignments themselves.
  EXPECT_EQ(a->userHandles.size(), 2u);
  // The volume change is needed as well as the move to b: it makes a dirty, so the next update
  // visits a's users and finds that s no longer uses it.
  ASSERT_EQ(world.run("s.filter = b a.volume = 0.5"), "");
  qv::audioFrameUpdate();
  EXPECT_EQ(a->userHandles.size(), 1u);  // s now uses b: its handle left a's users
  EXPECT_EQ(filterOf(world, "b")->userHandles.size(), 1u);
  // Stopping t and changing a leaves nobody in a's set after the update, as s had already moved to
  // b.
  ASSERT_EQ(world.run("t:Stop() a.volume = 0.25"), "");
  qv::audioFrameUpdate();
  EXPECT_TRUE(a->userHandles.empty());

  // Only filter objects go on a voice, and nil takes the filter off; an expired play
  // ignores the assignment.
  EXPECT_NE(world.run("s.filter = 5").find("received 'number' 5 but expected 'AudioFilter' for filter"),
            std::string::npos);
  // Taking the filter off a voice follows the same path as replacing it: b's change brings the
  // update to b's users, where s is dropped.
  ASSERT_EQ(world.run("s.filter = nil b.volume = 0.25"), "");
  EXPECT_EQ(world.text("s.filter"), "nil");
  qv::audioFrameUpdate();
  EXPECT_TRUE(filterOf(world, "b")->userHandles.empty());  // s no longer uses b
  ASSERT_EQ(world.run("s.filter = b"), "");
  // t was stopped above, so its handle has expired. The assignment returns without an error and
  // the property reads nil.
  EXPECT_EQ(world.run("t.filter = nil"), "");
  EXPECT_EQ(world.text("t.filter"), "nil");
  // A handle of another type is an argument error, never read as a filter.
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) rawset(b, 'V_', e.V_)"), "");
  // rawset goes round the object's own setters and puts an effect's handle in a filter. The type
  // is checked at each access, so both the setter here and the getter below raise.
  EXPECT_NE(world.run("b.volume = 0.5").find("received 'AudioEffect' but expected 'AudioFilter'"), std::string::npos);
  EXPECT_NE(world.run("local x = b.volume").find("expected 'AudioFilter'"), std::string::npos);
}

// A filter that never changes is never re-applied, so nothing else sheds its users: each
// play through it, direct or through a zone, leaves its list when its voice is reset, by a
// stop, by the reaping of a finished play, or by a play that takes its voice.
TEST(AudioFilters, PlaysThroughASharedFilterLeaveNoHandleBehind) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // 300 plays on 128 voices: the later ones take the voices of the earlier.
  ASSERT_EQ(world.run("f = makeAudioFilter() z = makeAudioZone() plays = {}"
                      " for i = 1, 300 do local s = playAudio({}, {filter = f}) s.zones = {{z, f}} plays[i] = s"
                      "   if i % 2 == 0 then s.isExpired = true end end"),
            "");
  qv::AudioFilter* f = filterOf(world, "f");
  ASSERT_NE(f, nullptr);
  // Each play uses f twice, directly and through its zone entry, yet a set holds its handle once.
  // The bound is therefore one entry for each of the 128 voices, however many of the 300 plays
  // took a voice in turn.
  EXPECT_LE(f->userHandles.size(), 128u);
  // Expires the whole list, including the even plays that were expired in the loop and those whose
  // voice was taken since; doing it twice must be harmless.
  ASSERT_EQ(world.run("for i, s in ipairs(plays) do s.isExpired = true end"), "");
  qv::audioFrameUpdate();
  EXPECT_TRUE(f->userHandles.empty()) << f->userHandles.size() << " handles kept";
  // A play still going keeps its place.
  ASSERT_EQ(world.run("kept = playAudio({}, {filter = f, loop = LOOP_ALL})"), "");
  // The play loops, so it cannot finish by itself and be reaped before the check. It also stays in
  // f's set to the end of the test, where the last line expects it alone.
  EXPECT_EQ(f->userHandles.count(qv::AudioHandle(world.number("kept.V_"))), 1u);
  // A collected filter is not reached by the reset of a play that used it: the play still
  // lists the record it had, a new filter may live where it was, and the reset leaves that
  // one's users as they are.
  ASSERT_EQ(world.run("g = makeAudioFilter() t = playAudio({}, {filter = g, loop = LOOP_ALL}) t.filter = nil"), "");
  qv::AudioFilter* g = filterOf(world, "g");
  qv::AudioSourceSlot* voice = qv::findAudioSource(qv::AudioHandle(world.number("t.V_")));
  ASSERT_NE(voice, nullptr);
  // t.filter is nil by now, but the voice goes on listing g until its reset. This leftover pointer
  // is what the following steps are about.
  ASSERT_EQ(voice->filtersListing, std::vector<qv::AudioFilter*>{g});
  // __probe has to be cleared because filterOf left g's handle in it. The collection runs twice
  // because Lua frees an object with a finaliser only in a cycle after the one that ran the
  // finaliser.
  ASSERT_EQ(world.run("g = nil __probe = nil collectgarbage() collectgarbage()"), "");
  // g's record is gone, so the pointer serves as a key to look up in the set of live filters and
  // must not be dereferenced from here on.
  EXPECT_FALSE(qv::audioEfx.liveFilters.contains(g));
  // h may be given the address g had, in which case the stale entry in t's voice compares equal to
  // a live filter that t never used.
  ASSERT_EQ(world.run("h = makeAudioFilter() u = playAudio({}, {filter = h, loop = LOOP_ALL})"), "");
  qv::AudioFilter* h = filterOf(world, "h");
  const std::set<qv::AudioHandle> usersOfH = h->userHandles;
  ASSERT_EQ(usersOfH.size(), 1u);
  // Expiring t resets its voice, which empties filtersListing. The handle set of h is compared
  // with the copy taken before, so a handle wrongly removed would show.
  ASSERT_EQ(world.run("t.isExpired = true"), "");
  EXPECT_EQ(world.text("t.isExpired"), "true");
  EXPECT_TRUE(voice->filtersListing.empty());
  EXPECT_EQ(h->userHandles, usersOfH);
  EXPECT_EQ(f->userHandles, std::set<qv::AudioHandle>{qv::AudioHandle(world.number("kept.V_"))});
}

// makeAudioEffect takes its type as the argument, makeAudioFilter in its table: a constant
// (or anything else) in the table's place makes the default band-pass filter, and says so
// with the call that was meant.
TEST(AudioFilters, AConstantInPlaceOfTheTableIsSaid) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Pairs of an argument and the warning it must cause, null meaning that the call stays silent.
  // The suggested call repeats the constant where it names a type; for FILTER_NONE and for values
  // that are no constant the suggestion is the low-pass type.
  const std::pair<const char*, const char*> cases[] = {
      {"FILTER_LOWPASS", "given FILTER_LOWPASS, not a table of properties: the filter made is a band-pass one; "
                         "the type goes in the table, makeAudioFilter({type = FILTER_LOWPASS})"},
      {"FILTER_HIGHPASS", "given FILTER_HIGHPASS, not a table of properties: the filter made is a band-pass one; "
                          "the type goes in the table, makeAudioFilter({type = FILTER_HIGHPASS})"},
      {"FILTER_NONE", "given FILTER_NONE, not a table of properties: the filter made is a band-pass one; "
                      "the type goes in the table, makeAudioFilter({type = FILTER_LOWPASS})"},
      {"true", "given a 'boolean', not a table of properties"},
      {"'lowpass'", "given a 'string', not a table of properties: the filter made is a band-pass one; "
                    "the type goes in the table, makeAudioFilter({type = FILTER_LOWPASS})"},
      {"{type = FILTER_LOWPASS}", nullptr},
      {"nil", nullptr},
      {"", nullptr},
  };
  for (auto [argument, warning] : cases) {
    // The log grows over the whole loop. Remembering its length lets each case look just at what
    // its own call wrote.
    const size_t logged = world.log().size();
    ASSERT_EQ(world.run(std::string("f = makeAudioFilter(") + argument + ")"), "") << argument;
    const std::string log = world.log().substr(logged);
    if (warning) {
      // The line names the call's place and the function, as an error would.
      EXPECT_NE(log.find("WARNING: test:1: makeAudioFilter: " + std::string(warning)), std::string::npos)
          << argument << "\n" << log;
      // The warning does not stop the call: a filter is still made, of the default type.
      EXPECT_EQ(world.number("f.type"), AL_FILTER_BANDPASS) << argument;
    } else {
      // Compared with the empty string, so any output at all fails, not just this warning.
      EXPECT_EQ(log, "") << argument;
    }
  }
}

// The record belongs to the handle userdata, not to the object whose V_ names it. After the rawset
// g and f share one handle, and collecting g must not take that handle's record along; the effects
// are tried in the same way.
TEST(AudioFilters, ARecordLivesAsLongAsItsHandleWhateverAScriptDoesWithVee) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Another object collected with a copy of f's handle must not free f's record.
  ASSERT_EQ(world.run("f = makeAudioFilter() g = makeAudioFilter() rawset(g, 'V_', f.V_) g = nil"
                      " e = makeAudioEffect(EFFECT_ECHO) d = makeAudioEffect(EFFECT_ECHO) rawset(d, 'V_', e.V_) d = nil"
                      " collectgarbage() collectgarbage() f.volume = 0.5 e.delay = 0.125"),
            "");
  EXPECT_EQ(world.number("f.volume"), 0.5);
  EXPECT_EQ(world.number("e.delay"), 0.125);
  // The rawset dropped the last reference to g's own handle, so its record was freed, and f's is
  // the one left.
  EXPECT_EQ(qv::audioEfx.liveFilters.size(), 1u);  // g's own record went with its handle
  EXPECT_EQ(qv::audioEfx.liveEffects.size(), 1u);
  // No probe has run in this test, so __probe holds neither handle and clearing the two globals is
  // enough to let both go.
  ASSERT_EQ(world.run("f = nil e = nil collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(qv::audioEfx.liveFilters.empty());
  EXPECT_TRUE(qv::audioEfx.liveEffects.empty());
}

// A handle kept past its own finaliser (by another object's finaliser) points at no record:
// the zone's effect and the voice's filter refuse it and stay as they were.
TEST(AudioFilters, HandlesKeptPastTheirFinaliserAreRefusedByZonesAndVoices) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // The holder table has the last reference to the handle, so both die in the same collection. The
  // holder's finaliser puts the handle back in reach through kept, and the handle's own finaliser
  // runs in that collection too. What comes back is a userdata whose record has been freed.
  ASSERT_EQ(world.run("local function keptPastFinaliser(object)\n"
                      "  local handle = object.V_ object = nil\n"
                      "  local kept\n"
                      "  setmetatable({handle}, {__gc = function(holder) kept = holder[1] end})\n"
                      "  handle = nil collectgarbage() collectgarbage()\n"
                      "  return {V_ = kept}\n"
                      "end\n"
                      "deadEffect = keptPastFinaliser(makeAudioEffect(EFFECT_ECHO))\n"
                      "deadFilter = keptPastFinaliser(makeAudioFilter())\n"
                      "z = makeAudioZone() s = playAudio({})"),
            "");
  // Makes sure the handles really were kept. With nil in V_ the refusals below would come from a
  // missing handle and would say nothing about a finalised one.
  ASSERT_EQ(world.text("type(deadEffect.V_) .. ' ' .. type(deadFilter.V_)"), "userdata userdata");
  EXPECT_NE(world.run("makeAudioZone(deadEffect)").find("invalid AudioEffect"), std::string::npos);
  EXPECT_NE(world.run("z.effect = deadEffect").find("invalid AudioEffect"), std::string::npos);
  // Checked after the refused assignment, as the zone must not end up naming an effect without a
  // record.
  EXPECT_EQ(world.text("tostring(z.effect)"), "nil");
  EXPECT_NE(world.run("s.filter = deadFilter").find("invalid AudioFilter"), std::string::npos);
  EXPECT_EQ(world.text("tostring(s.filter)"), "nil");
  // The filter inside a zones list is examined like a direct one, and one bad entry keeps the
  // whole list from being stored.
  EXPECT_NE(world.run("s.zones = {{z, deadFilter}}").find("invalid AudioFilter"), std::string::npos);
  EXPECT_EQ(world.text("tostring(s.zones)"), "nil");
}

// The list is sound when assigned and is broken afterwards, which works because the voice keeps
// the script's own table. Changing f marks it dirty, so the frame update goes to the voice's list
// again and meets an entry whose __index raises.
TEST(AudioFilters, ABrokenZonesListIsSkippedByTheStepWithAWarning) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("f = makeAudioFilter() z = makeAudioZone() s = playAudio({})"
                      " list = {{z, f}} s.zones = list"
                      " list[1] = setmetatable({}, {__index = function() error('broken entry') end})"
                      " f.volume = 0.5"),
            "");
  qv::audioFrameUpdate();  // raises nothing out of the hook
  EXPECT_NE(world.log().find("broken entry"), std::string::npos) << world.log();
  // The dirty mark is cleared although the entry failed, so the same error does not come back at
  // each following step.
  EXPECT_TRUE(qv::audioEfx.dirtyAudioFilters.empty());
}

TEST(AudioZones, IdsCountFromOneAndSendsFollowTheList) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("a = makeAudioZone() b = makeAudioZone()"), "");
  // A zone's V_ is a plain number, its key in audioZoneMap, whereas filters and effects carry a
  // userdata.
  EXPECT_EQ(world.number("a.V_"), 1);
  EXPECT_EQ(world.number("b.V_"), 2);
  EXPECT_EQ(world.text("tostring(a.effect) .. ' ' .. a.volume .. ' ' .. tostring(a.autoPosition)"), "nil 1.0 true");
  // b, with id 2, is collected before c is made. The next id comes from a running count and not
  // from the gaps.
  ASSERT_EQ(world.run("b = nil collectgarbage() c = makeAudioZone()"), "");
  EXPECT_EQ(world.number("c.V_"), 3);  // never reused
  ASSERT_EQ(world.run("a.volume = 0.5 a.autoPosition = false"), "");
  EXPECT_EQ(world.text("a.volume .. ' ' .. tostring(a.autoPosition)"), "0.5 false");

  // Unlike a voice's filter, which nil takes off, a zone's effect does not accept nil: an effect
  // can be replaced but not removed this way.
  EXPECT_NE(world.run("a.effect = nil").find("expected 'AudioEffect'"), std::string::npos);
  EXPECT_NE(world.run("makeAudioZone(5)").find("expected 'AudioEffect'"), std::string::npos);
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) d = makeAudioZone(e)"), "");
  EXPECT_EQ(world.text("d.effect == e"), "true");

  // The list mixes positional entries, named ones and entries without a zone. f appears in three
  // of them, and its set of users still holds one handle, that of s.
  ASSERT_EQ(world.run("f = makeAudioFilter() s = playAudio({})"
                      " list = {{a}, {c, f}, {zone = a, filter = f}, {}, {filter = f}} s.zones = list"),
            "");
  // The getter returns the very table that was assigned, not a copy, as == on tables compares
  // identity.
  EXPECT_EQ(world.text("s.zones == list"), "true");
  EXPECT_EQ(filterOf(world, "f")->userHandles.size(), 1u);
  EXPECT_NE(world.run("s.zones = {{a, 5}}").find("expected 'AudioFilter'"), std::string::npos);
  EXPECT_EQ(world.text("s.zones == list"), "true");  // a refused list is not stored
  ASSERT_EQ(world.run("s.zones = nil"), "");
  EXPECT_EQ(world.text("s.zones"), "nil");
  // A list that has a metatable is accepted too and is kept as the same table.
  ASSERT_EQ(world.run("odd = setmetatable({{a}}, {}) s.zones = odd"), "");
  EXPECT_EQ(world.text("s.zones == odd"), "true");
}

// Which zone each of the voice's two sends feeds ("y", "z" or "-"); then, once the zones
// the script dropped are collected, no send feeds their slots and every slot could be
// deleted (OpenAL refuses to delete a slot a source still sends to: "AudioEnv slowdown").
TEST(AudioZones, AListReplacesTheSendsAndABareZoneIsAnEntry) {
  // One case: code runs with the zones y and z and the play s in place, and sends is the expected
  // pair, send 0 first. For example, "z -" means that z feeds send 0 and send 1 is unbound.
  struct Row {
    const char* name;
    const char* code;
    const char* sends;
  };
  // Sends are settled at the assignment, so emptying the list later leaves them. The refused list
  // {{z}, {z, 5}} has a good first entry and still leaves y bound, so a list is checked as a whole
  // before any send is touched.
  const Row rows[] = {
      {"{} unbinds what {{z}} bound", "s.zones = {{z}} s.zones = {}", "- -"},
      {"nil unbinds what {{z}} bound", "s.zones = {{z}} s.zones = nil", "- -"},
      {"a shorter list unbinds send 1", "s.zones = {{y}, {z}} s.zones = {{y}}", "y -"},
      {"a bare zone binds its send", "list = {z} s.zones = list", "z -"},
      {"a bare zone after a table entry", "list = {{y}, z} s.zones = list", "y z"},
      {"a list changed after the assignment keeps its sends", "list = {{z}} s.zones = list list[1] = nil", "z -"},
      {"a refused list binds nothing", "s.zones = {y} pcall(function() s.zones = {{z}, {z, 5}} end)", "y -"},
      {"a List class's list is read through its metatable",
       "List = {__index = function(t, i) return i == 2 and y or nil end, __len = function() return 2 end}"
       " s.zones = setmetatable({z}, List)",
       "z y"},
      {"an AudioZone in place of a list is no list", "s.zones = {y} s.zones = z", "- -"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world for each row, so that no binding or log line of one case is seen by the next.
    qvtest::AudioWorld world;
    ASSERT_TRUE(world.started);
    ASSERT_EQ(world.run(std::string("y = makeAudioZone() z = makeAudioZone() s = playAudio({}) ") + row.code), "");
    qv::AudioSourceSlot* voice = qv::findAudioSource(qv::AudioHandle(world.number("s.V_")));
    ASSERT_NE(voice, nullptr);
    // Turns a slot back into the script's name for its zone, with "?" for a slot that belongs to
    // neither. It looks up both zones by their current ids and at() throws for a missing one, so
    // it can be used only before y and z are collected.
    auto name = [&](ALuint slot) -> std::string {
      if (slot == qv::audioEfx.audioZoneMap.at(uint64_t(world.number("y.V_")))->slotId) return "y";
      if (slot == qv::audioEfx.audioZoneMap.at(uint64_t(world.number("z.V_")))->slotId) return "z";
      return slot == 0 ? "-" : "?";
    };
    EXPECT_EQ(name(voice->sendSlots[0]) + " " + name(voice->sendSlots[1]), row.sends);
    // Assigning a single nil to four names sets all four to nil. s is kept, so its voice goes on
    // while the zones that its list does not name are collected.
    ASSERT_EQ(world.run("list, List, y, z = nil collectgarbage() collectgarbage()"), "");
    EXPECT_EQ(world.log().find("AudioEnv slowdown"), std::string::npos) << world.log();
    // A send passes when it is 0 or when a zone still in the map owns its slot. In the "y -" rows
    // the list stored on s keeps y alive, so a bound send is right there.
    for (ALuint slot : {voice->sendSlots[0], voice->sendSlots[1]}) {
      bool alive = slot == 0;
      for (const auto& [id, zone] : qv::audioEfx.audioZoneMap) alive |= zone->slotId == slot;
      EXPECT_TRUE(alive) << "a send still feeds the slot of a collected zone";
    }
  }
}

TEST(AudioZones, AnEntryNamingNoZoneIsWarnedOncePerPlace) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("z = makeAudioZone() s = playAudio({})\n"
                      "for i = 1, 3 do s.zones = {z, {zone = 'cave'}} end\n"
                      "s.zones = {{}}"),
            "");
  const std::string log = world.log();
  const std::string second = "AudioSrc.zones: entry 2 of the list names no AudioZone";
  ASSERT_NE(log.find(second), std::string::npos) << log;
  // The first and the last occurrence are the same exactly when the text appears once; the check
  // above has already made sure that it appears.
  EXPECT_EQ(log.find(second), log.rfind(second)) << "warned more than once:\n" << log;
  EXPECT_NE(log.find(":2: AudioSrc.zones: entry 2"), std::string::npos) << "no place named:\n" << log;
  EXPECT_NE(log.find(":3: AudioSrc.zones: entry 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("entry 1 of the list names no AudioZone"), log.rfind("entry 1 of the list names no AudioZone"));
  // A bare zone and the table forms name their zone.
  ASSERT_EQ(world.run("f = makeAudioFilter() s.zones = {z, {z}, {zone = z, filter = f}}"), "");
  // Compares the entire log with the copy taken before, so a warning of any kind for these three
  // forms would fail.
  EXPECT_EQ(world.log(), log);
  // A zone past the device's effect slots is a zone all the same, and said to be one.
  ASSERT_EQ(world.run("many = {} for i = 1, 70 do many[i] = makeAudioZone() end s.zones = {many[70]}"), "");
  EXPECT_NE(world.log().find("entry 1 of the list names an AudioZone that has no effect slot"), std::string::npos)
      << world.log();
}

// A zone made while 64 were alive gets a freed slot at the next step; the lists that name
// it then bind the send of its own entry, whatever entries come before it.
TEST(AudioZones, AZoneThatGetsItsSlotLateFeedsItsOwnSend) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // With 64 zones alive the 65th gets no effect slot. The list names it all the same, as its
  // second entry.
  ASSERT_EQ(world.run("many = {} for i = 1, 64 do many[i] = makeAudioZone() end late = makeAudioZone()"
                      " first = many[1] s = playAudio({}) s.zones = {first, {zone = late}}"),
            "");
  // Looks the zone up at each call instead of keeping the number, since late's slot changes during
  // the test.
  auto slotOf = [&](const std::string& zone) {
    return qv::audioEfx.audioZoneMap.at(uint64_t(world.number(zone + ".V_")))->slotId;
  };
  ASSERT_EQ(slotOf("late"), ALuint(AL_EFFECTSLOT_NULL));
  // Frees 63 of the 64 zones and keeps many[1], which is also first, so that send 0 has a live
  // zone whose binding could be lost.
  ASSERT_EQ(world.run("for i = 2, 64 do many[i] = nil end collectgarbage() collectgarbage()"), "");
  qv::audioFrameUpdate();
  ASSERT_NE(slotOf("late"), ALuint(AL_EFFECTSLOT_NULL));
  qv::AudioSourceSlot* voice = qv::findAudioSource(qv::AudioHandle(world.number("s.V_")));
  ASSERT_NE(voice, nullptr);
  // The send is chosen by the entry's position: late is entry 2 and belongs on send 1. Counting
  // just the zones being bound now would put it on send 0, over first.
  EXPECT_EQ(voice->sendSlots[0], slotOf("first")) << "the first zone lost its send";
  EXPECT_EQ(voice->sendSlots[1], slotOf("late"));
}

// FILTER_, EFFECT_ and REVERB share their names with the objects they make: a constant
// given in place of the object is named, with the place it was given for and how the
// object is made.
TEST(AudioObjectMessages, AConstantGivenForAnObjectIsNamedWithHowTheObjectIsMade) {
  struct Row {
    const char* code;
    const char* message;  // after the script's place
  };
  // Effect types and presets overlap as numbers, so a message must name both readings: 8 is
  // EFFECT_PITCH_SHIFTER and also REVERB.CAVE. 32768 lies beyond the 113 presets, so it has a
  // single reading.
  const Row rows[] = {
      {"s.filter = FILTER_LOWPASS",
       "AudioSrc.filter: received 'number' 1 (FILTER_LOWPASS, a filter type, not a filter) but expected "
       "'AudioFilter' for filter; make the filter with makeAudioFilter({type = FILTER_LOWPASS})"},
      {"playAudio({}, {filter = FILTER_HIGHPASS})",
       "received 'number' 2 (FILTER_HIGHPASS, a filter type, not a filter) but expected 'AudioFilter' for filter; "
       "make the filter with makeAudioFilter({type = FILTER_HIGHPASS})"},
      {"s.filter = FILTER_NONE",
       "received 'number' 0 (FILTER_NONE, no filter type, not a filter) but expected 'AudioFilter' for filter; to "
       "take the filter off, give nil"},
      {"s.zones = {z, {z, FILTER_LOWPASS}}",
       "AudioSrc.zones: received 'number' 1 (FILTER_LOWPASS, a filter type, not a filter) but expected "
       "'AudioFilter' for the filter of entry 2 of zones; make the filter with makeAudioFilter({type = "
       "FILTER_LOWPASS})"},
      {"makeAudioZone(REVERB.CAVE)",
       "makeAudioZone: received 'number' 8 (EFFECT_PITCH_SHIFTER, an effect type, or REVERB.CAVE, a reverb preset, "
       "not an effect) but expected 'AudioEffect' for argument 1 of makeAudioZone; make the effect with "
       "makeAudioEffect(EFFECT_PITCH_SHIFTER) or makeAudioEffectPreset(REVERB.CAVE)"},
      {"z.effect = EFFECT_ECHO",
       "AudioZone.effect: received 'number' 4 (EFFECT_ECHO, an effect type, or REVERB.LIVINGROOM, a reverb preset, "
       "not an effect) but expected 'AudioEffect' for effect; make the effect with makeAudioEffect(EFFECT_ECHO) or "
       "makeAudioEffectPreset(REVERB.LIVINGROOM)"},
      {"z.effect = EFFECT_REVERB",
       "received 'number' 32768 (EFFECT_REVERB, an effect type, not an effect) but expected 'AudioEffect' for "
       "effect; make the effect with makeAudioEffect(EFFECT_REVERB)"},
      // Not a constant: what was given, and the ways to make one.
      {"s.filter = 7.5", "received 'number' 7.5 but expected 'AudioFilter' for filter; make a filter with "
                         "makeAudioFilter({type = FILTER_LOWPASS})"},
      {"s.filter = {type = FILTER_LOWPASS}", "received 'table' but expected 'AudioFilter' for filter; make a filter"},
      {"s.filter = z", "received 'AudioZone' but expected 'AudioFilter' for filter"},
      {"makeAudioZone(makeAudioFilter())", "received 'AudioFilter' but expected 'AudioEffect' for argument 1 of "
                                           "makeAudioZone; make an effect with makeAudioEffect(EFFECT_...) or "
                                           "makeAudioEffectPreset(REVERB....)"},
  };
  // One world serves all the rows, because a refused value changes nothing; the checks after the
  // loop confirm that.
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("s = playAudio({}) z = makeAudioZone()"), "");
  for (const Row& row : rows) {
    const std::string error = world.run(row.code);
    EXPECT_NE(error.find(row.message), std::string::npos) << row.code << "\n" << error;
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the script's place.
    EXPECT_EQ(error.rfind("test:1: ", 0), 0u) << "no script place: " << error;
  }
  // Nothing was set by the refused values.
  EXPECT_EQ(world.text("s.filter"), "nil");
  EXPECT_EQ(world.text("s.zones"), "nil");
  EXPECT_EQ(world.text("z.effect"), "nil");
}

// An effect parameter as OpenAL holds it: floats and integers as numbers, a vector as
// its x + 10 y + 100 z.
enum class Kind { Float, Integer, Vector };

// Asks OpenAL for one parameter with the getter that fits its kind and returns it as a double, so
// that one table can hold all expectations. The start value of -1 is in none of the expected
// results, so a read that OpenAL refuses shows up as a mismatch; for a vector it would give -1 -
// 10 - 100 = -111.
double effectParameter(qv::AudioEffect* e, ALenum parameter, Kind kind) {
  const qv::EfxEntryPoints& al = qv::efxEntryPoints;
  if (kind == Kind::Float) {
    ALfloat value = -1;
    al.getEffectf(e->effectId, parameter, &value);
    return value;
  }
  if (kind == Kind::Integer) {
    ALint value = -1;
    al.getEffecti(e->effectId, parameter, &value);
    return value;
  }
  ALfloat v[3] = {-1, -1, -1};
  al.getEffectfv(e->effectId, parameter, v);
  // The weights tell the axes apart: {0.25, 0, 0} gives 0.25, while {0, 0.5, 0} gives 5. A value
  // written to the wrong axis thus changes the result.
  return double(v[0]) + 10 * double(v[1]) + 100 * double(v[2]);
}

struct WiredProperty {
  const char* property;
  ALenum parameter;
  Kind kind;
  const char* value;  // Lua; distinct within the class and from the parameter's default
  double sent;        // what OpenAL then holds
};

// One effect class as the script sees it: the constant that makes it, the _CLASSNM its object must
// report, and its properties. The type is Lua source text, pasted into the test's calls.
struct WiredClass {
  const char* type;
  const char* className;
  std::vector<WiredProperty> properties;
};

// The table is built at the first call and lives to the end of the process, so the reference stays
// good.
const std::vector<WiredClass>& wiredClasses() {
  // Values differ within a class so that two swapped properties cannot both pass. The two pans use
  // different axes for the same reason, 0.25 on x and 0.5 on y, which read back as 0.25 and 5. For
  // waveforms the script's constant and the EFX constant are listed separately, since the two
  // numberings need not agree.
  static const std::vector<WiredClass> classes = {
      {"EFFECT_REVERB", "ReverbEffect",
       {{"density", AL_EAXREVERB_DENSITY, Kind::Float, "0.11", 0.11},
        {"diffusion", AL_EAXREVERB_DIFFUSION, Kind::Float, "0.12", 0.12},
        {"volume", AL_EAXREVERB_GAIN, Kind::Float, "0.13", 0.13},
        {"highVolume", AL_EAXREVERB_GAINHF, Kind::Float, "0.14", 0.14},
        {"lowVolume", AL_EAXREVERB_GAINLF, Kind::Float, "0.15", 0.15},
        {"decayTime", AL_EAXREVERB_DECAY_TIME, Kind::Float, "2.16", 2.16},
        {"decayHighRatio", AL_EAXREVERB_DECAY_HFRATIO, Kind::Float, "1.17", 1.17},
        {"decayLowRatio", AL_EAXREVERB_DECAY_LFRATIO, Kind::Float, "1.18", 1.18},
        {"reflectedVolume", AL_EAXREVERB_REFLECTIONS_GAIN, Kind::Float, "0.19", 0.19},
        {"reflectedDelay", AL_EAXREVERB_REFLECTIONS_DELAY, Kind::Float, "0.2", 0.2},
        {"reflectedPan", AL_EAXREVERB_REFLECTIONS_PAN, Kind::Vector, "{0.25, 0, 0}", 0.25},
        {"lateVolume", AL_EAXREVERB_LATE_REVERB_GAIN, Kind::Float, "0.23", 0.23},
        {"lateDelay", AL_EAXREVERB_LATE_REVERB_DELAY, Kind::Float, "0.024", 0.024},
        {"latePan", AL_EAXREVERB_LATE_REVERB_PAN, Kind::Vector, "{0, 0.5, 0}", 5},
        {"echoDelay", AL_EAXREVERB_ECHO_TIME, Kind::Float, "0.125", 0.125},
        {"echoDepth", AL_EAXREVERB_ECHO_DEPTH, Kind::Float, "0.26", 0.26},
        {"modulationTime", AL_EAXREVERB_MODULATION_TIME, Kind::Float, "0.27", 0.27},
        {"modulationDepth", AL_EAXREVERB_MODULATION_DEPTH, Kind::Float, "0.28", 0.28},
        {"airAbsorbHighVolume", AL_EAXREVERB_AIR_ABSORPTION_GAINHF, Kind::Float, "0.929", 0.929},
        {"highReference", AL_EAXREVERB_HFREFERENCE, Kind::Float, "3000", 3000},
        {"lowReference", AL_EAXREVERB_LFREFERENCE, Kind::Float, "300", 300},
        {"radiusScale", AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, Kind::Float, "0.31", 0.31},
        {"shouldDecayHighLimit", AL_EAXREVERB_DECAY_HFLIMIT, Kind::Integer, "false", 0}}},
      {"EFFECT_CHORUS", "ChorusEffect",
       {{"waveform", AL_CHORUS_WAVEFORM, Kind::Integer, "WAVEFORM_SINE", AL_CHORUS_WAVEFORM_SINUSOID},
        {"phase", AL_CHORUS_PHASE, Kind::Integer, "33", 33},
        {"rate", AL_CHORUS_RATE, Kind::Float, "2.5", 2.5},
        {"depth", AL_CHORUS_DEPTH, Kind::Float, "0.35", 0.35},
        {"feedback", AL_CHORUS_FEEDBACK, Kind::Float, "-0.36", -0.36},
        {"delay", AL_CHORUS_DELAY, Kind::Float, "0.0037", 0.0037}}},
      {"EFFECT_FLANGER", "FlangerEffect",
       {{"waveform", AL_FLANGER_WAVEFORM, Kind::Integer, "WAVEFORM_SINE", AL_FLANGER_WAVEFORM_SINUSOID},
        {"phase", AL_FLANGER_PHASE, Kind::Integer, "-41", -41},
        {"rate", AL_FLANGER_RATE, Kind::Float, "0.42", 0.42},
        {"depth", AL_FLANGER_DEPTH, Kind::Float, "0.43", 0.43},
        {"feedback", AL_FLANGER_FEEDBACK, Kind::Float, "0.44", 0.44},
        {"delay", AL_FLANGER_DELAY, Kind::Float, "0.0031", 0.0031}}},
      {"EFFECT_COMPRESSOR", "CompressorEffect", {{"enabled", AL_COMPRESSOR_ONOFF, Kind::Integer, "false", 0}}},
      {"EFFECT_FRONT_SPEAKER", "FrontSpeakerEffect", {{"volume", AL_DEDICATED_GAIN, Kind::Float, "0.51", 0.51}}},
      {"EFFECT_SUBWOOFER", "SubwooferEffect", {{"volume", AL_DEDICATED_GAIN, Kind::Float, "0.52", 0.52}}},
      {"EFFECT_DISTORTION", "DistortionEffect",
       {{"edge", AL_DISTORTION_EDGE, Kind::Float, "0.61", 0.61},
        {"volume", AL_DISTORTION_GAIN, Kind::Float, "0.62", 0.62},
        {"lowCutoff", AL_DISTORTION_LOWPASS_CUTOFF, Kind::Float, "6300", 6300},
        {"center", AL_DISTORTION_EQCENTER, Kind::Float, "6400", 6400},
        {"bandwidth", AL_DISTORTION_EQBANDWIDTH, Kind::Float, "6500", 6500}}},
      {"EFFECT_ECHO", "EchoEffect",
       {{"delay", AL_ECHO_DELAY, Kind::Float, "0.071", 0.071},
        {"sideDelay", AL_ECHO_LRDELAY, Kind::Float, "0.072", 0.072},
        {"damping", AL_ECHO_DAMPING, Kind::Float, "0.73", 0.73},
        {"feedback", AL_ECHO_FEEDBACK, Kind::Float, "0.74", 0.74},
        {"spread", AL_ECHO_SPREAD, Kind::Float, "0.75", 0.75}}},
      {"EFFECT_EQUALIZER", "EqualizerEffect",
       {{"lowVolume", AL_EQUALIZER_LOW_GAIN, Kind::Float, "0.81", 0.81},
        {"lowCutoff", AL_EQUALIZER_LOW_CUTOFF, Kind::Float, "182", 182},
        {"mid1Volume", AL_EQUALIZER_MID1_GAIN, Kind::Float, "0.83", 0.83},
        {"mid1Center", AL_EQUALIZER_MID1_CENTER, Kind::Float, "840", 840},
        {"mid1Width", AL_EQUALIZER_MID1_WIDTH, Kind::Float, "0.85", 0.85},
        {"mid2Volume", AL_EQUALIZER_MID2_GAIN, Kind::Float, "0.86", 0.86},
        {"mid2Center", AL_EQUALIZER_MID2_CENTER, Kind::Float, "1870", 1870},
        {"mid2Width", AL_EQUALIZER_MID2_WIDTH, Kind::Float, "0.88", 0.88},
        {"highVolume", AL_EQUALIZER_HIGH_GAIN, Kind::Float, "0.89", 0.89},
        {"highCutoff", AL_EQUALIZER_HIGH_CUTOFF, Kind::Float, "8900", 8900}}},
      {"EFFECT_RING_MODULATOR", "RingModEffect",
       {{"frequency", AL_RING_MODULATOR_FREQUENCY, Kind::Float, "910", 910},
        {"highCutoff", AL_RING_MODULATOR_HIGHPASS_CUTOFF, Kind::Float, "920", 920},
        {"waveform", AL_RING_MODULATOR_WAVEFORM, Kind::Integer, "WAVEFORM_SQUARE", AL_RING_MODULATOR_SQUARE}}},
      {"EFFECT_PITCH_SHIFTER", "PitchShiftEffect",
       {{"coarseTune", AL_PITCH_SHIFTER_COARSE_TUNE, Kind::Integer, "5", 5},
        {"fineTune", AL_PITCH_SHIFTER_FINE_TUNE, Kind::Integer, "-17", -17}}},
      {"EFFECT_FREQUENCY_SHIFTER", "FreqShiftEffect",
       {{"frequency", AL_FREQUENCY_SHIFTER_FREQUENCY, Kind::Float, "1100", 1100},
        {"leftDir", AL_FREQUENCY_SHIFTER_LEFT_DIRECTION, Kind::Integer, "1", 1},
        {"rightDir", AL_FREQUENCY_SHIFTER_RIGHT_DIRECTION, Kind::Integer, "2", 2}}},
      {"EFFECT_AUTOWAH", "AutoWahEffect",
       {{"attackTime", AL_AUTOWAH_ATTACK_TIME, Kind::Float, "0.121", 0.121},
        {"releaseTime", AL_AUTOWAH_RELEASE_TIME, Kind::Float, "0.122", 0.122},
        {"resonance", AL_AUTOWAH_RESONANCE, Kind::Float, "123", 123},
        {"peakGain", AL_AUTOWAH_PEAK_GAIN, Kind::Float, "124", 124}}},
  };
  return classes;
}

TEST(AudioEffects, EveryPropertyWritesItsOwnEfxParameter) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // The tolerance is needed because OpenAL keeps floats and Lua doubles, so 0.11 does not come
  // back exactly. It is 1e-4 up to a size of 1 and relative above it: for 8900 it allows 0.89.
  // Tables are compared by their first three elements, and booleans by ==.
  ASSERT_EQ(world.run(R"(function near(a, b)
  if type(a) == 'table' then return near(a[1], b[1]) and near(a[2], b[2]) and near(a[3], b[3]) end
  if type(a) == 'number' then return math.abs(a - b) <= 1e-4 * math.max(1, math.abs(b)) end
  return a == b
end)"),
            "");
  for (const WiredClass& c : wiredClasses()) {
    ASSERT_EQ(world.run(std::string("e = makeAudioEffect(") + c.type + ")"), "") << c.type;
    ASSERT_EQ(world.text("e._CLASSNM"), c.className) << c.type;
    // An effect whose type OpenAL refuses reports another type than the one asked for. Stopping
    // here keeps that from showing as a row of wrong parameters.
    ASSERT_EQ(world.text("e.type == " + std::string(c.type)), "true") << c.type << " refused by OpenAL";
    // All properties first, then every parameter read from OpenAL: a property wired to
    // another's parameter leaves its own at the default or is overwritten.
    for (const WiredProperty& p : c.properties)
      ASSERT_EQ(world.run(std::string("e.") + p.property + " = " + p.value), "") << c.className << "." << p.property;
    qv::AudioEffect* e = effectOf(world, "e");
    ASSERT_NE(e, nullptr);
    for (const WiredProperty& p : c.properties) {
      // Both sides are brought to float first, because OpenAL's value has float precision and the
      // table's is a double.
      EXPECT_FLOAT_EQ(float(effectParameter(e, p.parameter, p.kind)), float(p.sent)) << c.className << "." << p.property;
      // And the getter reads that parameter back as the script wrote it.
      EXPECT_EQ(world.text("near(e." + std::string(p.property) + ", " + p.value + ")"), "true")
          << c.className << "." << p.property;
    }
  }
}

TEST(AudioEffects, TheVocalMorpherKeepsWhatIsSetThoughThisOpenALHasNone) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  ASSERT_EQ(world.run("m = makeAudioEffect(EFFECT_VOCAL_MORPHER)"), "");
  // %d accepts a float with a whole value but raises for one with a fraction, so reading through
  // this string also checks that phonemes, tunings and waveform are whole numbers.
  const std::string read =
      "string.format('%d %d %d %d %d %.2f', m.phonemeA, m.phonemeB, m.phonemeAtuning, m.phonemeBtuning, m.waveform, m.rate)";
  EXPECT_EQ(world.text(read), "0 10 0 0 0 1.41");  // the EFX defaults: A, ER, sine, 1.41
  // Clears any mark left by making the effect, so the dirty count below belongs to the assignments
  // that follow.
  qv::audioFrameUpdate();
  ASSERT_EQ(world.run("m.phonemeA = PHONEME.O m.phonemeB = PHONEME.Z m.phonemeAtuning = -24 m.phonemeBtuning = 7.9"
                      " m.waveform = WAVEFORM_SAWTOOTH m.rate = 2.5"),
            "");
  // The tuning of 7.9 is stored as 7: the fraction is dropped, not rounded.
  EXPECT_EQ(world.text(read), "3 29 -24 7 2 2.50");
  EXPECT_EQ(qv::audioEfx.dirtyAudioEffects.count(effectOf(world, "m")), 1u);
  // Values a morpher would refuse keep the old ones; the square wave is no morpher
  // waveform: it is sent as the sine.
  ASSERT_EQ(world.run("m.phonemeA = 30 m.phonemeB = -1 m.phonemeAtuning = 25 m.rate = 11 m.rate = 0/0"), "");
  EXPECT_EQ(world.text(read), "3 29 -24 7 2 2.50");
  ASSERT_EQ(world.run("m.waveform = WAVEFORM_SQUARE"), "");
  EXPECT_EQ(world.number("m.waveform"), 0);
  // Each object keeps its own values.
  ASSERT_EQ(world.run("n = makeAudioEffect(EFFECT_VOCAL_MORPHER) n.phonemeA = PHONEME.U"), "");
  // The getters return floats, hence "3.0 4.0". m still has the O set above while n has its own U.
  EXPECT_EQ(world.text("m.phonemeA .. ' ' .. n.phonemeA"), "3.0 4.0");
}

TEST(AudioEffects, ClassesTypesWaveformsAndTheDirtySet) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // Concatenation would write a float as 32768.0, so the expected text also shows that these
  // constants are integers.
  EXPECT_EQ(world.text("EFFECT_REVERB .. ' ' .. EFFECT_SUBWOOFER .. ' ' .. EFFECT_FRONT_SPEAKER .. ' ' .. "
                       "math.type(EFFECT_CHORUS)"),
            "32768 36864 36865 integer");
  struct Case {
    const char* make;
    const char* classAndType;
  };
  // A refused or unknown type still gives an object, of the base class and with type 0. Type 1 is
  // accepted by OpenAL yet has no class of its own, so it reads as AudioEffect 1.
  const Case cases[] = {
      {"makeAudioEffect(EFFECT_VOCAL_MORPHER)", "AudioEffect 0"},  // this OpenAL lacks it
      {"makeAudioEffect(1)", "AudioEffect 1"},                      // the standard reverb
      {"makeAudioEffect(99)", "AudioEffect 0"},
      {"makeAudioEffect(EFFECT_REVERB)", "ReverbEffect 32768"},
      {"makeAudioEffect(EFFECT_CHORUS)", "ChorusEffect 2"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(world.run(std::string("e = ") + c.make), "") << c.make;
    EXPECT_EQ(world.text("string.format('%s %d', e._CLASSNM, e.type)"), c.classAndType) << c.make;
  }
  // The morpher's object says it is a plain AudioEffect of type 0 and still has the morpher's
  // properties; the chorus, checked next, does not have them.
  EXPECT_EQ(world.text("makeAudioEffect(EFFECT_VOCAL_MORPHER).phonemeA ~= nil"), "true");
  EXPECT_EQ(world.text("makeAudioEffect(EFFECT_CHORUS).phonemeA"), "nil");
  // Each script leaves its result in x. A waveform the effect lacks is replaced: sawtooth and
  // square on a chorus both read 1, and triangle on a ring modulator reads 0. Sawtooth on the ring
  // modulator reads 2, the number the script uses for it. A pan set to a number becomes all zeros,
  // and a pan table may use x as its key.
  const char* waveforms[][2] = {
      {"c = makeAudioEffect(EFFECT_CHORUS) c.waveform = WAVEFORM_SAWTOOTH x = c.waveform", "1"},
      {"c = makeAudioEffect(EFFECT_CHORUS) c.waveform = WAVEFORM_SQUARE x = c.waveform", "1"},
      {"r = makeAudioEffect(EFFECT_RING_MODULATOR) r.waveform = WAVEFORM_TRIANGLE x = r.waveform", "0"},
      {"r = makeAudioEffect(EFFECT_RING_MODULATOR) r.waveform = WAVEFORM_SAWTOOTH x = r.waveform", "2"},
      {"f = makeAudioEffect(EFFECT_FLANGER) f.phase = 2.9 x = f.phase", "2"},
      {"r = makeAudioEffect(EFFECT_REVERB) r.latePan = {0.1, 0.1, 0.1} r.latePan = 5 x = r.latePan[1] + r.latePan[2]",
       "0"},
      {"r = makeAudioEffect(EFFECT_REVERB) r.reflectedPan = {x = 0.5} x = r.reflectedPan[1]", "0.5"},
      {"e = makeAudioEffect(EFFECT_ECHO, {delay = 0.125}) x = e.delay", "0.125"},
  };
  for (auto& w : waveforms) {
    ASSERT_EQ(world.run(w[0]), "") << w[0];
    // %g writes whole floats without a fraction, so 2 and 2.0 both match "2".
    EXPECT_EQ(world.text("string.format('%g', x)"), w[1]) << w[0];
  }
  // A property without a setter becomes a plain field of the object.
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) e.type = 'mine'"), "");
  EXPECT_EQ(world.text("e.type"), "mine");

  qv::audioFrameUpdate();
  ASSERT_EQ(world.run("e = makeAudioEffect(EFFECT_ECHO) e.delay = 0.1"), "");
  qv::audioFrameUpdate();
  // Effects differ from filters here: a filter skips an assignment that changes nothing, an effect
  // is marked by any assignment to the property.
  ASSERT_EQ(world.run("e.delay = 0.1"), "");  // the same value still marks it
  EXPECT_EQ(qv::audioEfx.dirtyAudioEffects.count(effectOf(world, "e")), 1u);

  // Zones that moved to another effect leave the first one's users at its next change.
  ASSERT_EQ(world.run("E = makeAudioEffect(EFFECT_ECHO) F = makeAudioEffect(EFFECT_CHORUS)"
                      " z1 = makeAudioZone(E) z2 = makeAudioZone(E) z2.effect = F E.delay = 0.2"),
            "");
  qv::audioFrameUpdate();
  qv::AudioEffect* E = effectOf(world, "E");
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(E->zoneIds.size(), 1u);
  EXPECT_EQ(E->zoneIds.count(uint64_t(world.number("z1.V_"))), 1u);
  EXPECT_TRUE(qv::audioEfx.dirtyAudioEffects.empty());
  // A filter's handle inside an effect object is caught by its type, the mirror image of the check
  // made for filters.
  ASSERT_EQ(world.run("f = makeAudioFilter() rawset(E, 'V_', f.V_)"), "");
  EXPECT_NE(world.run("E.delay = 0.3").find("received 'AudioFilter' but expected 'AudioEffect'"), std::string::npos);
}

// A preset's 23 parameters as OpenAL holds them after makeAudioEffectPreset, each pan as
// x + 10 y + 100 z.
std::vector<double> presetAsLoaded(qvtest::AudioWorld& world, const std::string& name) {
  // The script's result is not looked at here. If the name makes no effect, the caller finds out
  // through the empty or differing values.
  world.run("p = makeAudioEffectPreset(REVERB." + name + ")");
  qv::AudioEffect* e = effectOf(world, "p");
  // An empty list fails the caller's size check, so there is no read through a null record.
  if (!e) return {};
  // The order is a contract with the rows of published values, which are compared by index. Each
  // pan takes one place as a single weighted number, which makes 23 entries.
  const std::pair<ALenum, Kind> parameters[] = {
      {AL_EAXREVERB_DENSITY, Kind::Float}, {AL_EAXREVERB_DIFFUSION, Kind::Float},
      {AL_EAXREVERB_GAIN, Kind::Float}, {AL_EAXREVERB_GAINHF, Kind::Float},
      {AL_EAXREVERB_GAINLF, Kind::Float}, {AL_EAXREVERB_DECAY_TIME, Kind::Float},
      {AL_EAXREVERB_DECAY_HFRATIO, Kind::Float}, {AL_EAXREVERB_DECAY_LFRATIO, Kind::Float},
      {AL_EAXREVERB_REFLECTIONS_GAIN, Kind::Float}, {AL_EAXREVERB_REFLECTIONS_DELAY, Kind::Float},
      {AL_EAXREVERB_REFLECTIONS_PAN, Kind::Vector}, {AL_EAXREVERB_LATE_REVERB_GAIN, Kind::Float},
      {AL_EAXREVERB_LATE_REVERB_DELAY, Kind::Float}, {AL_EAXREVERB_LATE_REVERB_PAN, Kind::Vector},
      {AL_EAXREVERB_ECHO_TIME, Kind::Float}, {AL_EAXREVERB_ECHO_DEPTH, Kind::Float},
      {AL_EAXREVERB_MODULATION_TIME, Kind::Float}, {AL_EAXREVERB_MODULATION_DEPTH, Kind::Float},
      {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, Kind::Float}, {AL_EAXREVERB_HFREFERENCE, Kind::Float},
      {AL_EAXREVERB_LFREFERENCE, Kind::Float}, {AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, Kind::Float},
      {AL_EAXREVERB_DECAY_HFLIMIT, Kind::Integer}};
  std::vector<double> values;
  for (auto [parameter, kind] : parameters) values.push_back(effectParameter(e, parameter, kind));
  return values;
}

TEST(AudioPresets, SampleRowsLoadEveryParameterAsPublished) {
  qvtest::AudioWorld world;
  ASSERT_TRUE(world.started);
  // The published values (efx-presets.h), in parameter order: density, diffusion, gain,
  // gain HF, gain LF, decay time, decay HF and LF ratios, reflections gain, delay and pan,
  // late gain, delay and pan, echo time and depth, modulation time and depth, air
  // absorption HF, HF and LF references, room rolloff, decay HF limit.
  const std::pair<const char*, std::vector<double>> rows[] = {
      {"GENERIC", {1.0, 1.0, 0.3162, 0.8913, 1.0, 1.49, 0.83, 1.0, 0.05, 0.007, 0, 1.2589, 0.011, 0, 0.25, 0.0, 0.25,
                   0.0, 0.9943, 5000, 250, 0, 1}},
      {"CAVE", {1.0, 1.0, 0.3162, 1.0, 1.0, 2.91, 1.3, 1.0, 0.5, 0.015, 0, 0.7063, 0.022, 0, 0.25, 0.0, 0.25, 0.0,
                0.9943, 5000, 250, 0, 0}},
      {"CASTLE_SMALLROOM", {1.0, 0.89, 0.3162, 0.3981, 0.1, 1.22, 0.83, 0.31, 0.8913, 0.022, 0, 1.9953, 0.011, 0,
                            0.138, 0.08, 0.25, 0.0, 0.9943, 5168.6001, 139.5, 0, 1}},
      {"SMALLWATERROOM", {1.0, 0.7, 0.3162, 0.4477, 1.0, 1.51, 1.25, 1.14, 0.8913, 0.02, 0, 1.4125, 0.03, 0, 0.179,
                          0.15, 0.895, 0.19, 0.992, 5000, 250, 0, 0}},
  };
  for (const auto& [name, published] : rows) {
    const std::vector<double> loaded = presetAsLoaded(world, name);
    // Has to come before the loop, which indexes loaded up to the length of published.
    ASSERT_EQ(loaded.size(), published.size()) << name;
    for (size_t i = 0; i < published.size(); ++i)
      EXPECT_FLOAT_EQ(float(loaded[i]), float(published[i])) << name << " parameter " << i;
  }
  // Every row loads under its name's index.
  for (size_t i = 0; i < qv::reverbPresetCount; ++i) {
    const std::string name(qv::reverbPresetTable[i].name);
    // Ties the script's constant to the table: the number behind REVERB and a name is that row's
    // index.
    EXPECT_EQ(world.number("REVERB." + name), double(i));
    // A length of 23 shows that each preset makes an effect that can be read. The values
    // themselves are compared for the four sample rows above.
    EXPECT_EQ(presetAsLoaded(world, name).size(), 23u) << name;
  }
  struct Case {
    const char* index;
    const char* decayAndLimit;
  };
  // An index that is negative, equal to the count, not a number or absent falls back to GENERIC,
  // with 1.49 and true. 8.9 is cut to 8, which is CAVE. 4294967297 is 2^32 + 1, and its low 32
  // bits are 1: it gives 0.17 instead of the fallback's 1.49, so it is not taken as out of range.
  const Case cases[] = {{"-1", "1.49 true"}, {"113", "1.49 true"}, {"'cave'", "1.49 true"}, {"", "1.49 true"},
                        {"8.9", "2.91 false"}, {"4294967297", "0.17 true"}, {"REVERB.CAVE", "2.91 false"}};
  for (const Case& c : cases) {
    ASSERT_EQ(world.run(std::string("p = makeAudioEffectPreset(") + c.index + ")"), "") << c.index;
    EXPECT_EQ(world.text("string.format('%.2f', p.decayTime) .. ' ' .. tostring(p.shouldDecayHighLimit)"),
              c.decayAndLimit)
        << c.index;
  }
  EXPECT_EQ(world.number("REVERB.CASTLE_SMALLROOM"), 26);
  // The preset wins over the table for its own parameters: decayTime reads 1.49 and not the 5
  // given. A key that is no effect property, such as label, stays on the object as a plain field.
  ASSERT_EQ(world.run("p = makeAudioEffectPreset(REVERB.GENERIC, {decayTime = 5, label = 7})"), "");
  EXPECT_EQ(world.text("string.format('%.2f %d %d ', p.decayTime, p.label, p.type) .. "
                       "p._CLASSNM"),
            "1.49 7 32768 ReverbEffect");
  ASSERT_EQ(world.run("p = makeAudioEffectPreset(REVERB.OUTDOORS_CREEK) q = p.reflectedPan l = p.latePan"), "");
  // -0.0 == 0.0 is true, so comparing could not show the sign. Dividing by it does: 1 / -0.0 is
  // minus infinity.
  EXPECT_EQ(world.text("1 / q[3]"), "-inf");  // -0.0 kept
  // Three times "0.0" joined without separators. A negative zero would be written "-0.0", so the
  // late pan's zeros are positive ones.
  EXPECT_EQ(world.text("l[1] .. l[2] .. l[3]"), "0.00.00.0");
  // Pins the ends of the two tables: phonemes run from 0 to 29, and 112 is the last index of 113
  // presets.
  EXPECT_EQ(world.text("PHONEME.A .. ' ' .. PHONEME.Z .. ' ' .. REVERB.SMALLWATERROOM"), "0 29 112");
}

}  // namespace
