// Mounting an archive whose bytes come from outside, then opening and reading entries.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"

namespace {

std::string goodArchive() {
  std::vector<qv::ArchiveFile> files;
  // Sizes follow from the keys: 99999 % 5000 gives 4999 bytes and 4096 stays 4096, an exact
  // multiple of the 512-byte read buffer below.
  for (uint64_t key : {1ull, 123ull, 4096ull, 99999ull, 1ull << 41, (1ull << 17) | 8, 18446744073709551615ull})
    files.push_back({key, std::string(size_t(key % 5000), char(key)), ""});
  std::string archive, error;
  qv::buildArchive(files, archive, error);
  return archive;
}

const std::string& archivePath() {
  // The process id keeps fuzzers that run side by side from overwriting each other's archive.
  static const std::string path = "/tmp/qv-archive-fuzz-" + std::to_string(getpid()) + ".qva";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::quietLog();
  static const std::string good = goodArchive();
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  {
    // The inner scope closes the file, and so flushes it, before it is mounted by path.
    std::ofstream out(archivePath(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
  }
  if (qv::mountGameSource(archivePath())) {
    // These are the keys of goodArchive in decimal; a key changed there must change here too.
    for (const char* name : {"1", "123", "4096", "99999", "2199023255552", "131080", "18446744073709551615"}) {
      qv::Stream* stream = qv::openGameFile(name);
      char buffer[512];
      while (stream->read(buffer, sizeof buffer) == sizeof buffer) {
      }
      stream->seek(-1);
      stream->skip(1 << 20);
      qv::closeStream(stream);
    }
    // The process runs many inputs, so a source left mounted would carry over into the next one.
    qv::unmountGameSources();
  }
  return 0;
}
