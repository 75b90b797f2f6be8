// Audio clips over outside bytes: the Ogg Opus stream behind a clip's decoder, its sizes
// (a damaged total must never make a whole decode allocate or wrap) and its decoding.
// Most inputs patch a small good file that opusenc makes once.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_clip.h"
#include "fuzz_input.h"
#include "io/stream.h"

extern char** environ;

namespace {

std::string goodClip() {
  char folder[] = "/tmp/qvfuzz-opus-XXXXXX";
  if (!mkdtemp(folder)) return {};
  const std::string pcm = std::string(folder) + "/in.pcm", out = std::string(folder) + "/out.opus";
  {
    std::ofstream file(pcm, std::ios::binary);
    for (int i = 0; i < 4800; ++i) {
      const int16_t s = int16_t(std::lround(8000 * std::sin(i * 0.05)));
      file.write(reinterpret_cast<const char*>(&s), 2);
    }
  }
  std::vector<std::string> args = {"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "1", pcm, out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::string bytes;
  if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream file(out, std::ios::binary);
    bytes.assign((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  static const std::string good = goodClip();
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  auto* copy = new uint8_t[file.size() ? file.size() : 1];
  std::copy(file.begin(), file.end(), copy);
  qv::OpusAudioDecoder decoder;
  decoder.own = qv::attachOpusFileStream(qv::openMemoryStream(copy, file.size(), true));
  if (!decoder.own) return 0;
  const uint64_t bytes = decoder.byteSize();
  const double length = decoder.length();
  if (!(length >= 0.0) || qv::clipFormat(decoder.channelCount(), false) == 0) std::abort();
  (void)qv::clipStreams(Json::Value(), bytes);
  // Decode a bounded amount, as the streaming thread does chunk by chunk.
  std::vector<uint8_t> chunk(16384);
  uint64_t total = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t got = decoder.read(decoder.own.get(), chunk.data(), chunk.size());
    if (got > chunk.size()) std::abort();
    if (got == 0) break;
    total += got;
  }
  decoder.seek(decoder.own.get(), 0);
  (void)total;
  return 0;
}
