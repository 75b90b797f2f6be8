// readGameSetup over a "setup.dat" whose bytes come from outside.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/data_schema.h"
#include "fuzz_input.h"
#include "io/binary_coding.h"
#include "resources/game_setup.h"
#include "resources/game_sources.h"

namespace {

// Writes one valid setup file field by field, patches or replaces it with the input, saves it in a
// folder mounted as a game source, and loads it by name. The order of the writes is the file
// format, so a change to the reader's order must be made here too. The folder is made and mounted
// on the first input, and its one file is overwritten by each later one.
std::string goodSetup() {
  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream out(writer);
  qv::writePackedString(out, "5.1");
  for (const char* text : {"Title", "Author", "2026", "1.0"}) qv::writePackedString(out, text);
  for (int32_t size : {320, 200, 640, 400, 160, 100, -1, -1}) out.writeInt32(size);
  qv::writePackedString(out, "main");
  qv::writeBit(out, true);
  qv::writeBit(out, false);
  qv::DataFieldSet set;
  set.boolFields = {{"on", true, false}};
  set.i32Fields = {{"best", 7, false}, {"scores", 0, true}};
  set.stringFields = {{"name", "player", false}};
  set.tableFields = {{"bag"}};
  qv::writeDataSchemas(out, {{"save", {{"v2", set}, {"v1", {}}}}});
  // Only kind 0 has entries: its count of 2 matches the two names written below. The other eight
  // write a zero count and an empty string.
  for (int kind = 0; kind < 9; ++kind) {
    out.writeInt16(kind == 0 ? 2 : 0);
    qv::writePackedString(out, kind == 0 ? "scripts" : "");
    if (kind == 0) {
      // The second name carries JSON settings after the name itself, so that form is in the good
      // file as well.
      for (const char* name : {"main", "other {\"x\": 1}"}) {
        qv::writePackedString(out, "short");
        qv::writePackedString(out, name);
      }
    }
  }
  // The count byte must match the two strings after it, the first of them empty.
  out.writeByte(2);
  qv::writePackedString(out, "");
  qv::writePackedString(out, "de");
  return writer->text();
}

// The process id in the path keeps fuzzers running side by side from overwriting each other's
// file.
const std::filesystem::path& folder() {
  static const std::filesystem::path path = "/tmp/qv-setup-fuzz-" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string good = goodSetup();
  static bool mounted = false;
  if (!mounted) {
    qvfuzz::quietLog();
    std::filesystem::create_directories(folder());
    qv::mountGameSource(folder().string());
    mounted = true;
  }
  const std::string file = qvfuzz::fileFromInput(good, data, size);
  {
    // Truncation drops the tail of a longer earlier input, and the enclosing block closes the
    // stream so the bytes are written out before the file is read.
    std::ofstream out(folder() / qv::setupFileKey("F"), std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
  }
  std::string error;
  std::unique_ptr<qv::GameSetup> setup = qv::readGameSetup("F", &error);
  if (setup) qv::destroyGameSetup(*setup);
  return 0;
}
