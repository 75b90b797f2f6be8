// The Audio kind: an Ogg Opus file is stored as it is; a WAV file or raw 16-bit PCM is
// encoded to Ogg Opus with opusenc first (opus-tools), since the engine decodes only Opus.
//
// An entry of kinds.Audio.resources:
//   {"name": "boom", "source": "sounds/boom.opus"}
//   {"name": "music{\"stream\":true}", "source": "sounds/music.wav", "bitrate": 96}
//   {"name": "beep", "source": "beep.pcm", "raw": {"rate": 48000, "channels": 1}}
// The name may carry the engine's settings after "{"; the file key ignores them.

#include <opusfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kind_fields.h"
#include "kinds.h"
#include "pack_error.h"
#include "resources/archive_format.h"

extern char** environ;

namespace qvpack {
namespace {
namespace fs = std::filesystem;

std::string readWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool isOggOpus(const std::string& bytes) {
  return bytes.size() >= 36 && bytes.compare(0, 4, "OggS") == 0 && bytes.compare(28, 8, "OpusHead") == 0;
}

// Runs opusenc with its arguments as given (no shell, so no name is ever interpreted);
// its own messages go to our standard error. The exit status, or -1 when it cannot start.
int runOpusenc(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("opusenc"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int positiveField(const KindInput& input, const Json::Value& object, const char* name, const std::string& at) {
  const Json::Value& value = object[name];
  if (!value.isInt() || value.asInt() <= 0) refuse(input.descriptionFile, at + "." + name, "expected a positive integer");
  return value.asInt();
}

// What the encoder takes besides Ogg Opus, for the messages that refuse a file.
constexpr const char* kAcceptedForms =
    "qvpack takes Ogg Opus, WAV of 8-, 16- or 24-bit integer or 32-bit float samples, AIFF, FLAC, or raw 16-bit "
    "PCM (\"raw\": {\"rate\": Hz, \"channels\": n})";

uint32_t littleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
  return value;
}

// The form of a sound file opusenc cannot encode, said as a reader knows it ("a WAV file
// of mu-law samples"), or "" for one it takes or does not recognise.
std::string unsupportedForm(const std::string& bytes) {
  if (bytes.compare(0, 4, ".snd") == 0) return "an .au (Sun audio) file";
  if (bytes.size() >= 35 && bytes.compare(0, 4, "OggS") == 0 && bytes.compare(28, 7, "\x01vorbis", 7) == 0)
    return "an Ogg Vorbis file";
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return "";
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = littleEndian(bytes, at + 4, 4);
    if (bytes.compare(at, 4, "fmt ") != 0) {
      at += 8 + size_t(size) + (size & 1);
      continue;
    }
    if (size < 16 || at + 8 + 16 > bytes.size()) return "";
    uint32_t tag = littleEndian(bytes, at + 8, 2);
    const uint32_t bits = littleEndian(bytes, at + 8 + 14, 2);
    // WAVE_FORMAT_EXTENSIBLE: the format is the first two bytes of the sub-format GUID.
    if (tag == 0xFFFE && size >= 40 && at + 8 + 26 <= bytes.size()) tag = littleEndian(bytes, at + 8 + 24, 2);
    const std::string width = std::to_string(bits) + "-bit ";
    switch (tag) {
      case 1: return bits == 8 || bits == 16 || bits == 24 ? "" : "a WAV file of " + width + "integer samples";
      case 3: return bits == 32 ? "" : "a WAV file of " + width + "float samples";
      case 2: return "a WAV file of Microsoft ADPCM samples";
      case 6: return "a WAV file of A-law samples";
      case 7: return "a WAV file of mu-law samples";
      case 0x11: return "a WAV file of IMA ADPCM samples";
      default: {
        char text[64];
        std::snprintf(text, sizeof text, "a WAV file of format 0x%04x", unsigned(tag));
        return text;
      }
    }
  }
  return "";
}

std::string encode(const KindInput& input, const fs::path& source, const std::string& sourceName) {
  std::vector<std::string> args = {"--quiet"};
  if (input.entry.isMember("bitrate"))
    args.insert(args.end(), {"--bitrate", std::to_string(positiveField(input, input.entry, "bitrate", input.field))});
  const Json::Value& raw = input.entry["raw"];
  if (!raw.isNull()) {
    const std::string at = input.field + ".raw";
    if (!raw.isObject()) refuse(input.descriptionFile, at, "expected {\"rate\": Hz, \"channels\": n}");
    args.insert(args.end(), {"--raw", "--raw-bits", "16", "--raw-rate", std::to_string(positiveField(input, raw, "rate", at)),
                             "--raw-chan", std::to_string(positiveField(input, raw, "channels", at))});
  }
  char folderTemplate[] = "/tmp/qvpack-audio-XXXXXX";
  if (!mkdtemp(folderTemplate)) refuse(input.descriptionFile, input.field, "cannot make a temporary folder");
  const fs::path folder = folderTemplate;
  const fs::path out = folder / "out.opus";
  args.push_back(fs::absolute(source).string());
  args.push_back(out.string());
  const int status = runOpusenc(args);
  std::string bytes = status == 0 ? readWhole(out) : std::string();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (status < 0) refuse(input.descriptionFile, input.field + ".source", "opusenc (opus-tools) is needed to encode " + sourceName);
  if (status != 0 || !isOggOpus(bytes))
    refuse(input.descriptionFile, input.field + ".source",
           "opusenc could not encode " + sourceName + " (" + kAcceptedForms + ")");
  return bytes;
}

// What the engine will do with the file: open it with opusfile and decode it. A file that
// does not open (cut short, damaged headers) or yields no samples would load as nothing,
// silently, so it is refused here, naming it.
void checkDecodes(const KindInput& input, const std::string& bytes, const std::string& sourceName) {
  const std::string at = input.field + ".source";
  // The engine plays up to 7.1; opusenc encodes more channels, which then do not decode.
  const int channels = bytes.size() > 37 ? uint8_t(bytes[37]) : 0;  // OpusHead's channel count
  if (channels > 8)
    refuse(input.descriptionFile, at,
           sourceName + " has " + std::to_string(channels) +
               " channels; the engine plays at most 8: mix it down to 8 channels or fewer");
  int error = 0;
  OggOpusFile* file = op_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &error);
  if (!file) refuse(input.descriptionFile, at, sourceName + " does not decode as Ogg Opus");
  // The first samples that decode are enough: a long piece of music need not be decoded
  // whole to show that it plays.
  std::vector<opus_int16> pcm(5760 * 2);  // 120 ms of stereo, opusfile's largest frame
  int got = OP_HOLE;
  for (int holes = 0; got == OP_HOLE && holes < 8; ++holes) got = op_read_stereo(file, pcm.data(), int(pcm.size()));
  const ogg_int64_t total = op_pcm_total(file, -1);
  op_free(file);
  if (got < 0) refuse(input.descriptionFile, at, sourceName + " does not decode as Ogg Opus");
  if (got == 0 || total <= 0) refuse(input.descriptionFile, at, sourceName + " holds no samples");
}

}  // namespace

void packAudio(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source", "raw", "bitrate"});
  const std::string name = nonEmptyString(input, "name");
  const std::string sourceName = nonEmptyString(input, "source");
  const fs::path source = input.gameFolder / sourceName;
  std::string bytes = readWhole(source);
  if (bytes.empty()) refuse(input.descriptionFile, input.field + ".source", "cannot read " + sourceName);
  // Opus files are stored as they are; everything else goes through the encoder.
  if (isOggOpus(bytes) && input.entry.isMember("bitrate") && !input.entry.isMember("raw"))
    refuse(input.descriptionFile, input.field + ".bitrate",
           sourceName + " is Ogg Opus, stored as it is, which opusenc cannot encode again: a bitrate needs another "
                        "source form (WAV, AIFF or FLAC); decode it first (opusdec " +
               sourceName + " out.wav) or leave the bitrate out");
  if (!isOggOpus(bytes) || input.entry.isMember("raw") || input.entry.isMember("bitrate")) {
    if (!input.entry.isMember("raw")) {
      const std::string form = unsupportedForm(bytes);
      if (!form.empty())
        refuse(input.descriptionFile, input.field + ".source", sourceName + " is " + form + "; " + kAcceptedForms);
    }
    bytes = encode(input, source, sourceName);
  }
  checkDecodes(input, bytes, sourceName);
  const std::string keyString = std::string(qv::audioKeyPrefix) + kindKeyInput(input.kindFolder, name);
  // The file key leaves out the settings after "{": two entries whose names differ only
  // there are one file, and the archive's refusal names both entries by this.
  out.push_back(PackedFile{fileKeyOf(keyString), std::move(bytes), input.field + " (\"" + name + "\" from " + sourceName + ")"});
}

}  // namespace qvpack
