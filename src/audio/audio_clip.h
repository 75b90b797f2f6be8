#pragma once
// Sounds: the "Audio" resource kind. A clip is an Ogg Opus file decoded either whole at
// load time into one static OpenAL buffer, or chunk by chunk by the streaming thread,
// which opens a decoder stream of its own per playing voice on the same file.

#include <AL/al.h>
#include <AL/alext.h>
#include <opusfile.h>

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "io/stream.h"
#include "resources/resource_registry.h"

namespace qv {

// An open decoder input over one game file; closes the file when destroyed.
class DecoderStream {
 public:
  DecoderStream() = default;
  DecoderStream(const DecoderStream&) = delete;
  DecoderStream& operator=(const DecoderStream&) = delete;
  virtual ~DecoderStream();
  virtual bool attach() { return false; }

  Stream* input = &nullStream;
};

class OpusFileStream : public DecoderStream {
 public:
  ~OpusFileStream() override;
  bool attach() override;

  OggOpusFile* file = nullptr;
  int linkCount = 0;
  // The most channels of any link. A chained file may join links of different channel
  // counts (a mono and a stereo file one after the other); it decodes as stereo whenever
  // any link has more than one channel, so that every link's samples keep their layout.
  int channels = 1;
};

// An Opus file stream on the game file `name`, or none when the file is missing or is
// no Ogg Opus stream.
std::unique_ptr<OpusFileStream> openOpusFileStream(const std::string& name);
// The same over a stream already open, which it takes (closed on failure too).
std::unique_ptr<OpusFileStream> attachOpusFileStream(Stream* input);

// What a clip knows of its sound; the base answers as an empty mono sound.
class AudioDecoder {
 public:
  AudioDecoder() = default;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;
  virtual ~AudioDecoder() = default;

  virtual void initialise() {}
  virtual uint64_t byteSize() { return 0; }
  virtual double length() { return 0.0; }
  virtual int sampleRate() { return 0; }
  virtual int channelCount() { return 1; }
  virtual bool floatSamples() { return false; }
  // A new stream on the file; an empty name means the file of the decoder's own stream.
  virtual std::unique_ptr<DecoderStream> open(const std::string&) { return nullptr; }
  // Bytes written, never negative; 0 at the end of the sound.
  virtual uint64_t read(DecoderStream*, void*, uint64_t) { return 0; }
  virtual void seek(DecoderStream*, uint64_t) {}

  std::unique_ptr<DecoderStream> own;  // opened at load time
};

class OpusAudioDecoder : public AudioDecoder {
 public:
  uint64_t byteSize() override;
  double length() override;
  int sampleRate() override { return 48000; }
  int channelCount() override;
  std::unique_ptr<DecoderStream> open(const std::string& name) override;
  uint64_t read(DecoderStream* stream, void* destination, uint64_t maxBytes) override;
  void seek(DecoderStream* stream, uint64_t position) override;

 private:
  OggOpusFile* ownFile() const;
};

struct AudioClip {
  ALuint staticBuffer = 0;              // 0: the clip is streamed
  std::unique_ptr<uint8_t[]> samples;   // behind a buffer made with alBufferDataStatic
  std::unique_ptr<AudioDecoder> decoder;
  double length = 0.0;
  int32_t format = AL_FORMAT_MONO16;
  uint64_t rate = 48000;
};

// A clip larger than this (in decoded bytes) streams unless its name says otherwise.
inline constexpr uint64_t wholeDecodeLimit = 2646000;
// Never decoded whole, whatever the name says: a file's PCM total is outside input, and a
// damaged one must not make the loader allocate gigabytes.
inline constexpr uint64_t wholeDecodeCap = 64ull << 20;

// Whether a clip of `byteSize` decoded bytes streams, given its resource settings.
bool clipStreams(const Json::Value& settings, uint64_t byteSize);

// The OpenAL format of a sound with that many channels.
int32_t clipFormat(int channelCount, bool floatSamples);

// The kind's functions (loader threads).
std::string audioFileName(const std::string& keyInput, Resource* resource);
AudioClip* loadAudioClip(const std::string& fileKey, Resource* resource);
void freeAudioClip(AudioClip* clip);

// Enters the "Audio" kind into the resource kinds.
void registerAudioKind();

}  // namespace qv
