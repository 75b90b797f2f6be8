#!/usr/bin/env bash
# Builds the engine with AddressSanitizer and UndefinedBehaviorSanitizer and runs every
# test; then builds the threaded tests with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths under the repository are hashed relative to it, so clones in other folders share the
# cache; builds with debug information would otherwise hash their build folder's own path.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"

# The test trees keep line tables only (-g1): the sanitizers' reports still name file and
# line, and on two cores the full debug information cost minutes of compiling and linking.
lineTables=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON "${lineTables[@]}" >/dev/null
cmake --build build/asan -j "$jobs"
# Two tests a core: the engine-run tests spend part of their time waiting on the engine's
# frames, and with one a core the processors stood idle a sixth of the run (measured on two
# cores: 724 s at 84 % busy, 655 s at 100 % with two a core).
(cd build/asan && ctest -j "$((jobs * 2))" --output-on-failure)

# The threaded tests again under ThreadSanitizer (a smaller build: no benchmarks, of the
# test files only those with threaded tests, and the AddressSanitizer tree's packer).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_BENCH=OFF \
  -DQV_PACKER="$PWD/build/asan/tools/qvpack" "${lineTables[@]}" >/dev/null
cmake --build build/tsan -j "$jobs" --target qv_threaded_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  build/tsan/tests/qv_threaded_tests --gtest_filter='*Threaded*' --gtest_brief=1

# The build players run (the README's demo command makes it): optimised and without a
# sanitizer, so linked with the engine's own allocator. The demo runs on it once, as a new
# user without a screen or a sound card would run it.
# (No debug information: nothing here reads it, and it is a third of this tree's compile.
# The games are packed by the AddressSanitizer tree's qvpack: the archives are the same.)
cmake -S . -B build/player -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BENCH=OFF \
  -DQV_PACKER="$PWD/build/asan/tools/qvpack" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build build/player -j "$jobs" --target Quorvantis qv_games
if ! ldd build/player/Quorvantis | grep -q libmimalloc; then
  echo "build/player/Quorvantis does not load mimalloc"
  exit 1
fi
bash tests/scripts/run_demo_test.sh build/player script-terminate
# The tests of the players' build itself (memory running out under mimalloc, and fast bodies
# on concave ground in the optimised physics), run by the AddressSanitizer tree's test
# executable on this tree's engine; ctest skips them.
QV_PLAYER_ENGINE="$PWD/build/player/Quorvantis" build/asan/tests/qv_tests \
  --gtest_filter='PlayerBuildRun.*:GroundDropsRun.*OnThePlayersBuild*' --gtest_brief=1

# Fuzzing, four to seven minutes in all. First the whole Lua API for two to five minutes:
# the AddressSanitizer build's engine runs a game whose script calls every global and
# class member with odd arguments, on a fixed list of seeds and, beside them, one fresh seed (printed, and a finding's shrunk calls are written as a replay file under
# build/asan/apifuzz/ or build/asan/apifuzz-fresh/). A seed makes the same calls on a busy
# machine as on a quiet one, so a finding of the fixed seeds fails the run; one of the
# fresh seed is printed with its seed and replay but does not, so the same commit always
# passes or fails alike. A finding's shrinking is bounded to a few replays, so a run
# stays short.
build/asan/tests/apifuzz/qv_apifuzz --seeds 4,7 --fresh 0 --steps 250 --minimise-runs 8 \
  --out build/asan/apifuzz >build/asan/apifuzz.log 2>&1 &
fixed=$!
build/asan/tests/apifuzz/qv_apifuzz --fresh 1 --steps 250 --minimise-runs 8 \
  --out build/asan/apifuzz-fresh >build/asan/apifuzz-fresh.log 2>&1 &
fresh=$!
fixedFound=0
if ! wait "$fixed"; then
  fixedFound=1
  # The engine's report and the driver's lines; the calls themselves are in the replay.
  echo "API fuzzer: a fixed seed found a fault (replay in build/asan/apifuzz/):"
  grep -v 'QVF> ' build/asan/apifuzz.log | tail -n 200
fi
grep '^qv_apifuzz' build/asan/apifuzz.log || true
if ! wait "$fresh"; then
  echo "API fuzzer: the fresh seed found a fault (replay in build/asan/apifuzz-fresh/):"
  grep -v 'QVF> ' build/asan/apifuzz-fresh.log | tail -n 60
fi
grep '^qv_apifuzz' build/asan/apifuzz-fresh.log || true
[ "$fixedFound" -eq 0 ] || exit 1

# Then the readers of outside bytes under libFuzzer (clang) with the AddressSanitizer
# build's options, about three minutes shared between the targets (at least 10 s each).
# Without clang this part is skipped.
if command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_FUZZ=ON -DQV_SANITIZE=ON -DQV_BENCH=OFF "${lineTables[@]}" >/dev/null
  cmake --build build/fuzz -j "$jobs" --target qv_fuzz
  targets=(build/fuzz/tests/fuzz/*_fuzz)
  seconds=$(( 180 / ${#targets[@]} ))
  [ "$seconds" -lt 10 ] && seconds=10
  fuzzOne() {
    local target=$1 name corpus
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    # libFuzzer's exit status is not 0 when it found a crash, a leak or a time-out.
    if ! "$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="build/fuzz/$name-" >"build/fuzz/$name.log" 2>&1; then
      echo "Fuzzing $name for $seconds s found a fault:"
      cat "build/fuzz/$name.log"
      return 1
    fi
    echo "Fuzzing $name for $seconds s: $(tail -n 1 "build/fuzz/$name.log")"
  }
  # A target fuzzes on one core: one a core at a time, each for its whole share.
  found=0
  running=0
  for target in "${targets[@]}"; do
    fuzzOne "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || found=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || found=1
    running=$((running - 1))
  done
  [ "$found" -eq 0 ] || exit 1
else
  echo "clang not found: the fuzz targets were not run"
fi
