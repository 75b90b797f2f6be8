// What a player hears when a game appends to a play, changes its `loop` or pauses it: the
// engine mixes into OpenAL Soft's loopback output on its own clock (QV_AUDIO_LOOPBACK), and
// the samples are checked against the playlist the game built. Every clip is a 440 Hz tone
// of whole periods, the looped ones at one level and the appended ones at half of it, so
// the tone's level says which clip sounds at every sample, and a step larger than the
// tone's own is a click.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/audio_world.h"
#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr int kFramesPerStep = 800;         // 60 steps a second
constexpr int kLeadFrames = kRate / 5;      // the stream decides what follows a pass 0.2 s before its end
constexpr int kBandFrames = kRate * 3 / 100;  // moments this near the decision are not drawn
constexpr double kTone = 440.0;

// Raw 16-bit PCM of a 440 Hz tone, the same in every channel.
std::string tone(double seconds, int channels, double amplitude) {
  const size_t frames = size_t(std::lround(seconds * kRate));
  std::string pcm(frames * size_t(channels) * 2, '\0');
  for (size_t i = 0; i < frames; ++i) {
    const auto sample = int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * kTone * double(i) / kRate)));
    for (int c = 0; c < channels; ++c) {
      const size_t at = (i * size_t(channels) + size_t(c)) * 2;
      pcm[at] = char(sample & 0xFF);
      pcm[at + 1] = char((sample >> 8) & 0xFF);
    }
  }
  return pcm;
}

// The looped clips: decoded whole or streamed, mono or stereo. The streamed stereo one is
// two buffers of the stream (1.37 s and 0.63 s); each has an appended partner of its
// channel count.
struct Clip {
  const char* name;
  const char* resource;
  double seconds;
  int channels;
  const char* partner;
};
const Clip kClips[] = {{"wm", "wm", 0.5, 1, "am"},
                       {"ws", "ws", 0.4, 2, "as"},
                       {"sm", R"(sm{\"stream\":true})", 1.0, 1, "am"},
                       {"ss", R"(ss{\"stream\":true})", 2.0, 2, "as"}};
constexpr double kAppendedSeconds = 0.3;
constexpr int kAppendedFrames = int(kAppendedSeconds * kRate);

enum Mode { LoopNone = 0, LoopFinal = 1, LoopAll = 2 };
enum Act { Append, SetLoop, Pause, Resume };
struct Action {
  int step;
  Act act;
  int value = 0;  // the loop mode of SetLoop
};
struct Case {
  int clip;
  int mode;
  int start;  // the step of playAudio
  std::vector<Action> actions;
  int stop = 0;  // the step of Stop
  std::string what;
};

// One stretch of the expected sound, in frames of the output: the looped clip's level (1),
// the appended clip's (0.5), or silence (0).
struct Span {
  int64_t from, to;
  double level;
};

// What the engine plays for a case: the playlist from its start, each end of the playlist
// decided 0.2 s of sound before it comes with the playlist and the mode as they are then;
// an end that stops the play is taken back by an append or a looping mode while the end
// still sounds. Times are of the play (pauses taken out) and mapped back to the output.
struct Expected {
  std::vector<Span> spans;
  std::vector<std::pair<int64_t, int64_t>> pauses;  // output frames, [pause, resume)
};

Expected expect(const Case& c, int64_t horizon) {
  const int loopFrames = int(std::lround(kClips[c.clip].seconds * kRate));
  const int64_t start = int64_t(c.start) * kFramesPerStep;
  Expected out;
  // Output frame -> play time and back, through the pauses.
  int64_t pausedAt = -1;
  for (const Action& a : c.actions) {
    const int64_t at = int64_t(a.step) * kFramesPerStep;
    if (a.act == Pause && pausedAt < 0) pausedAt = at;
    if (a.act == Resume && pausedAt >= 0) {
      out.pauses.push_back({pausedAt, at});
      pausedAt = -1;
    }
  }
  auto playTime = [&](int64_t frame) {
    int64_t t = frame - start;
    for (auto [p, r] : out.pauses) t -= std::max<int64_t>(0, std::min(frame, r) - p);
    return t;
  };
  auto outputFrame = [&](int64_t t) {
    int64_t frame = start + t;
    for (auto [p, r] : out.pauses)
      if (frame >= p) frame += r - p;
    return frame;
  };
  struct Change {
    int64_t t;
    Act act;
    int value;
  };
  std::vector<Change> changes;
  for (const Action& a : c.actions)
    if (a.act == Append || a.act == SetLoop) changes.push_back({playTime(int64_t(a.step) * kFramesPerStep), a.act, a.value});
  std::vector<int> playlist = {loopFrames};
  std::vector<double> levels = {1.0};
  int mode = c.mode;
  size_t applied = 0;
  auto applyUpTo = [&](int64_t t) {
    while (applied < changes.size() && changes[applied].t <= t) {
      const Change& ch = changes[applied++];
      if (ch.act == Append) {
        playlist.push_back(kAppendedFrames);
        levels.push_back(0.5);
      } else {
        mode = ch.value;
      }
    }
  };
  int64_t t = 0;
  size_t index = 0;
  while (outputFrame(t) < horizon) {
    if (index < playlist.size()) {
      const int64_t from = t;
      t += playlist[index];
      // A span broken by the pauses.
      int64_t a = from;
      for (auto [p, r] : out.pauses) {
        const int64_t pt = playTime(p);
        if (pt > a && pt < t) {
          out.spans.push_back({outputFrame(a), p, levels[index]});
          a = pt;
        }
      }
      out.spans.push_back({outputFrame(a), outputFrame(t), levels[index]});
      ++index;
      continue;
    }
    applyUpTo(t - kLeadFrames);
    if (index < playlist.size()) continue;
    if (mode == LoopAll) {
      index = 0;
    } else if (mode == LoopFinal) {
      index = playlist.size() - 1;
    } else {
      applyUpTo(t - 1);  // taken back while the end still sounds
      if (index < playlist.size()) continue;
      if (mode == LoopAll || mode == LoopFinal) {
        index = mode == LoopAll ? 0 : playlist.size() - 1;
        continue;
      }
      out.spans.push_back({outputFrame(t), horizon, 0.0});
      break;
    }
  }
  return out;
}

// The moments of the play's changes: the start of a pass, its middle, its last buffer
// (of a streamed stereo clip its second and last), the last fraction of a second before
// its end, and two changes in one step.
enum Moment { AtStart, InMiddle, InLastBuffer, InLastFraction };
const char* const kMomentNames[] = {"at its start", "in its middle", "in its last buffer", "in its last fraction"};

int momentFrame(std::mt19937& random, Moment moment, int loopFrames, const Clip& clip) {
  auto within = [&](int from, int to) { return std::uniform_int_distribution<int>(from, std::max(from, to))(random); };
  // Changes seen before the decision apply at this pass's end, the later ones at the next.
  const int decision = loopFrames - kLeadFrames;
  switch (moment) {
    case AtStart: return within(kFramesPerStep, 3 * kFramesPerStep);
    case InMiddle: return within(loopFrames * 3 / 10, std::min(loopFrames * 3 / 5, decision - kBandFrames));
    case InLastBuffer: {
      const int lastBuffer = clip.channels == 2 && clip.seconds > 1.5 ? 65536 : loopFrames * 2 / 5;
      return within(std::min(lastBuffer, decision - kBandFrames), decision - kBandFrames);
    }
    case InLastFraction: return within(decision + kBandFrames, loopFrames - 2 * kFramesPerStep);
  }
  return 0;
}

// The `kind` of change: 0, 1 an append; 2 a loop change; 3 both in one step; 4 two appends
// in one step; 5 an append while paused, as a pause menu makes it.
Case drawCase(std::mt19937& random, int start, int kind) {
  Case c;
  c.clip = std::uniform_int_distribution<int>(0, 3)(random);
  const Clip& clip = kClips[c.clip];
  const int loopFrames = int(std::lround(clip.seconds * kRate));
  c.mode = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? LoopNone : LoopAll;
  if (kind == 2 && std::uniform_int_distribution<int>(0, 3)(random) == 0) c.mode = LoopFinal;
  if (kind == 5) c.mode = LoopAll;
  auto moment = Moment(std::uniform_int_distribution<int>(0, kind == 5 ? 2 : 3)(random));
  // Whole clips are short: their change comes in the first or the second pass.
  const int pass = clip.seconds < 0.8 && c.mode != LoopNone ? std::uniform_int_distribution<int>(0, 1)(random) : 0;
  const int64_t at = int64_t(pass) * loopFrames + momentFrame(random, moment, loopFrames, clip);
  const int step = start + int((at + kFramesPerStep - 1) / kFramesPerStep);
  c.start = start;
  const int other = c.mode == LoopNone ? LoopAll : LoopNone;
  std::ostringstream what;
  what << clip.name << (c.mode == LoopNone ? " once" : c.mode == LoopAll ? " LOOP_ALL" : " LOOP_FINAL") << ", pass "
       << pass + 1 << " " << kMomentNames[moment] << ": ";
  switch (kind) {
    case 0:
    case 1:
      c.actions = {{step, Append}};
      what << "append";
      break;
    case 2:
      c.actions = {{step, SetLoop, other}};
      what << "loop = " << other;
      break;
    case 3:
      c.actions = {{step, Append}, {step, SetLoop, other}};
      what << "append and loop = " << other;
      break;
    case 4:
      c.actions = {{step, Append}, {step, Append}};
      what << "two appends";
      break;
    default: {
      const int menu = std::uniform_int_distribution<int>(3, 30)(random);
      c.actions = {{step, Pause}, {step + 2, Append}, {step + menu, Resume}};
      what << "paused, appended, resumed " << menu << " steps later";
    }
  }
  c.what = what.str();
  return c;
}

// The script: the cases one after the other, each act at its step (getFrame), every one
// written to the log with the step it was done in.
std::string script(const std::vector<Case>& cases) {
  std::ostringstream s;
  s << "--uses Audio wm\n--uses Audio ws\n--uses Audio sm\n--uses Audio ss\n--uses Audio am\n--uses Audio as\n";
  s << "local cases = {\n";
  for (const Case& c : cases) {
    s << "  {clip = '" << kClips[c.clip].name << "', partner = '" << kClips[c.clip].partner << "', loop = " << c.mode
      << ", start = " << c.start << ", stop = " << c.stop << ", acts = {";
    for (const Action& a : c.actions) s << "{" << a.step << ", " << int(a.act) << ", " << a.value << "}, ";
    s << "}},\n";
  }
  s << "}\n";
  s << R"(
local clips = {}
local current = 1
function Self:Update()
  local frame = getFrame()
  local c = cases[current]
  if not c then
    endGame()
    return
  end
  if next(clips) == nil then
    for _, name in ipairs({'wm', 'ws', 'sm', 'ss', 'am', 'as'}) do clips[name] = openResource('Audio', name) end
  end
  if frame == c.start then
    c.src = playAudio(clips[c.clip], {loop = c.loop})
    warn('case ' .. current .. ' played at ' .. frame)
  end
  for _, a in ipairs(c.acts) do
    if a[1] == frame then
      if a[2] == 0 then c.src:Append(clips[c.partner])
      elseif a[2] == 1 then c.src.loop = a[3]
      elseif a[2] == 2 then c.src.isPaused = true
      else c.src.isPaused = false end
      warn('case ' .. current .. ' act ' .. a[2] .. ' at ' .. frame)
    end
  end
  if frame == c.stop then
    c.src:Stop()
    current = current + 1
  end
end
)";
  return s.str();
}

fs::path packHeardGame(const qvtest::TempFolder& folder, const std::string& main) {
  qvtest::PackedGame game;
  game.codename = "Heard";
  game.sizes = R"("gameSize": [320, 180], "windowSize": [320, 180], "minSize": [0, 0], "maxSize": [-1, -1])";
  game.scriptFolder = "scripts";
  game.scripts = {{"main", main}};
  std::string names, resources;
  for (const Clip& clip : kClips) {
    names += std::string(names.empty() ? "" : ", ") + "\"" + clip.name + "\": \"" + clip.resource + "\"";
    resources += std::string("{\"name\": \"") + clip.resource + "\", \"source\": \"" + clip.name + ".opus\"}, ";
    game.sources.push_back({std::string(clip.name) + ".opus", qvtest::encodeOpus(tone(clip.seconds, clip.channels, 0.5), clip.channels)});
  }
  names += R"(, "am": "am", "as": "as")";
  resources += R"({"name": "am", "source": "am.opus"}, {"name": "as", "source": "as.opus"})";
  game.sources.push_back({"am.opus", qvtest::encodeOpus(tone(kAppendedSeconds, 1, 0.25), 1)});
  game.sources.push_back({"as.opus", qvtest::encodeOpus(tone(kAppendedSeconds, 2, 0.25), 2)});
  game.otherKinds = R"("Audio": {"folder": "sounds", "names": {)" + names + R"(}, "resources": [)" + resources + "]}";
  return qvtest::packGame(folder, game);
}

// The loopback output's samples, left and right summed: the tone of a clip in either
// channel layout.
std::vector<float> heardSamples(const std::string& bytes) {
  std::vector<float> sum(bytes.size() / 8);
  for (size_t i = 0; i < sum.size(); ++i) {
    float lr[2];
    std::memcpy(lr, bytes.data() + i * 8, 8);
    sum[i] = lr[0] + lr[1];
  }
  return sum;
}

// The tone's level at each sample: for a sine of 440 Hz, x^2 + (x'/w)^2 with the central
// difference as x' is its amplitude squared wherever it is.
double levelAt(const std::vector<float>& x, int64_t i) {
  static const double twoSinW = 2 * std::sin(2 * M_PI * kTone / kRate);
  const double slope = (double(x[size_t(i + 1)]) - x[size_t(i - 1)]) / twoSinW;
  return std::sqrt(double(x[size_t(i)]) * x[size_t(i)] + slope * slope);
}

// The faults heard in a case, "" when none: clicks, the wrong clip, sound where the play
// ended or silence where it goes on.
std::string faultsHeard(const std::vector<float>& x, const Case& c, const Expected& e) {
  const int64_t start = int64_t(c.start) * kFramesPerStep, stop = int64_t(c.stop) * kFramesPerStep;
  if (stop + 2 > int64_t(x.size())) return "the output ends at " + std::to_string(x.size());
  constexpr int64_t fade = 2 * kFramesPerStep;  // a source starting or resumed fades in
  constexpr int64_t edge = 144;                 // 3 ms either side of a change of clip
  auto skipped = [&](int64_t i) {
    if (i < start + fade || i >= stop - 1) return true;
    for (auto [p, r] : e.pauses)
      if (i >= p - 1 && i < r + fade) return true;
    return false;
  };
  // The play's own level: the looped clip's first 0.1 s heard (a pause may come first).
  std::vector<double> first;
  for (const Span& span : e.spans) {
    for (int64_t i = span.from + 144; span.level == 1.0 && i < span.to - 144 && first.size() < 4800; ++i)
      if (!skipped(i)) first.push_back(levelAt(x, i));
  }
  if (first.empty()) return "nothing of the looped clip is heard";
  std::nth_element(first.begin(), first.begin() + first.size() / 2, first.end());
  const double level = first[first.size() / 2];
  if (level < 0.05) return "no sound at the play's start";
  std::ostringstream faults;
  int reported = 0;
  auto fault = [&](const std::string& text) {
    if (reported++ < 4) faults << text << "; ";
  };
  const double stepBound = 1.6 * level * 2 * std::sin(M_PI * kTone / kRate) + 0.003;
  for (int64_t i = start; i + 1 < stop; ++i) {
    if (skipped(i)) continue;
    const double step = std::fabs(double(x[size_t(i + 1)]) - x[size_t(i)]);
    if (step > stepBound) {
      fault("a step of " + std::to_string(step) + " at " + std::to_string(i - start) + " (the tone's own is at most " +
            std::to_string(stepBound) + ")");
      i += 480;
    }
  }
  for (const Span& span : e.spans) {
    const int64_t from = std::max(span.from + edge, start), to = std::min(span.to - edge, stop - 1);
    for (int64_t i = from; i < to; ++i) {
      if (skipped(i)) continue;
      const double heard = levelAt(x, i) / level;
      const bool wrong = span.level == 0 ? heard > 0.1 : std::fabs(heard - span.level) > 0.25 * span.level;
      if (wrong) {
        fault("level " + std::to_string(heard) + " at " + std::to_string(i - start) + " where " +
              std::to_string(span.level) + " plays (" + std::to_string(span.from - start) + " to " +
              std::to_string(span.to - start) + ")");
        break;
      }
    }
  }
  return faults.str();
}

uint32_t seedFromEnvironment() {
  const char* given = std::getenv("QV_SEED");
  return given ? uint32_t(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

int caseCountFromEnvironment(int fallback) {
  const char* given = std::getenv("QV_HEARD_CASES");
  return given ? std::max(1, std::atoi(given)) : fallback;
}

// Appends, loop changes and pauses at random moments of a pass, on whole and streamed
// clips, mono and stereo, looping and not, one engine run for the table. Replay a table
// with QV_SEED=<seed> (and QV_HEARD_CASES=<count> for a longer one).
TEST(AudioHeardRun, AppendsAndLoopChangesAreHeardWholeAtThePassEnd) {
  const uint32_t seed = seedFromEnvironment();
  SCOPED_TRACE("QV_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<Case> cases;
  int step = 30;
  const int count = caseCountFromEnvironment(10);
  std::vector<Expected> expected;
  for (int i = 0; i < count; ++i) {
    // Every kind of change in each table.
    Case c = drawCase(random, step, i % 6);
    // Heard until 0.45 s past the end where the last change applies: the appended clip,
    // the silence after the end, or the next pass.
    Expected draft = expect(c, int64_t(c.start + 1200) * kFramesPerStep);
    int64_t lastChange = 0;
    for (const Action& a : c.actions) lastChange = std::max<int64_t>(lastChange, int64_t(a.step) * kFramesPerStep);
    int64_t applies = lastChange;
    for (const Span& span : draft.spans) {
      if (span.from > lastChange + kLeadFrames) {
        applies = span.from;
        break;
      }
    }
    c.stop = int((applies + kRate * 45 / 100) / kFramesPerStep) + 1;
    expected.push_back(expect(c, int64_t(c.stop) * kFramesPerStep));
    cases.push_back(c);
    step = c.stop + 6;
  }

  qvtest::TempFolder folder;
  const fs::path archive = packHeardGame(folder, script(cases));
  const fs::path heard = folder.path() / "heard.f32";
  qvtest::EngineRun run = qvtest::gameArchiveRun(archive, qvtest::codenameIni("Heard"));
  run.env = {{"QV_AUDIO_LOOPBACK", heard.string()}};
  const qvtest::EngineResult result = qvtest::runEngine(run);
  ASSERT_FALSE(result.timedOut) << result.output;
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(result.hasLine("WARNING: case " + std::to_string(i + 1) + " played at " + std::to_string(cases[i].start)))
        << result.output;
  }
  const std::vector<float> x = heardSamples(qvtest::readFile(heard));
  // Nothing sounds before the first play.
  for (int64_t i = 0; i < int64_t(cases[0].start) * kFramesPerStep && i < int64_t(x.size()); ++i)
    ASSERT_EQ(x[size_t(i)], 0.0f) << "at " << i;
  int failed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string faults = faultsHeard(x, cases[i], expected[i]);
    if (!faults.empty()) ++failed;
    std::ostringstream spans;  // what should be heard, in frames from the play's start
    for (const Span& span : expected[i].spans)
      spans << " [" << span.from - cases[i].start * kFramesPerStep << ", " << span.to - cases[i].start * kFramesPerStep
            << "): " << span.level;
    EXPECT_EQ(faults, "") << "case " << i + 1 << ": " << cases[i].what << "; expected" << spans.str();
  }
  EXPECT_EQ(failed, 0) << "of " << cases.size() << " cases";
}

}  // namespace
