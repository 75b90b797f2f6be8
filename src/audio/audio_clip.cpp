/*
 * Reads Opus files through the engine's Stream, turns them into 16-bit PCM and loads them as
 * clips. Loading opens the file, takes length, format, rate and decoded size from the decoder, and
 * then either decodes everything into one OpenAL buffer or leaves the clip to be streamed. The
 * resource system reaches this through the load and free functions registered at the end.
 */
#include "audio/audio_clip.h"

#include <algorithm>
#include <new>

#include "audio/al_entry_points.h"
#include "core/log.h"
#include "resources/archive_format.h"
#include "resources/game_sources.h"

namespace qv {
namespace {

// A negative count would become a huge unsigned length, so it is turned away before the cast.
int readCallback(void* source, unsigned char* buffer, int count) {
  if (count <= 0) return 0;
  return int(static_cast<Stream*>(source)->read(buffer, uint64_t(count)));
}

int seekCallback(void* source, opus_int64 offset, int whence) {
  Stream* stream = static_cast<Stream*>(source);
  switch (whence) {
    // The offset is added to the length for SEEK_END: with 1000 bytes and an offset of -10 the
    // stream goes to 990.
    case SEEK_SET: stream->seek(offset); return 0;
    case SEEK_CUR: stream->skip(offset); return 0;
    case SEEK_END: stream->seek(streamLength(*stream) + offset); return 0;
    default: return -1;
  }
}

opus_int64 tellCallback(void* source) { return static_cast<Stream*>(source)->tell(); }

// The close callback is null, so op_free leaves the Stream open; DecoderStream's destructor closes
// it.
const OpusFileCallbacks streamCallbacks = {readCallback, seekCallback, tellCallback, nullptr};

// Null for a null stream, for another kind of decoder stream and for one whose file was not
// opened, so callers need a single check.
OpusFileStream* opusOf(DecoderStream* stream) {
  auto* opus = dynamic_cast<OpusFileStream*>(stream);
  return opus && opus->file ? opus : nullptr;
}

OggOpusFile* fileOf(DecoderStream* stream) {
  OpusFileStream* opus = opusOf(stream);
  return opus ? opus->file : nullptr;
}

}  // namespace

DecoderStream::~DecoderStream() { closeStream(input); }

// Runs before the base destructor, so the decoder is gone before the input it reads from is
// closed.
OpusFileStream::~OpusFileStream() {
  if (file) op_free(file);
}

bool OpusFileStream::attach() {
  file = op_open_callbacks(input, &streamCallbacks, nullptr, 0, nullptr);
  if (!file) return false;
  linkCount = op_link_count(file);
  // The widest link decides for the whole file: a mono link followed by a stereo one gives 2, so
  // the output format stays the same across links.
  channels = 1;
  for (int link = 0; link < linkCount; ++link) channels = std::max(channels, op_channel_count(file, link));
  return true;
}

// Takes ownership of `input`, on failure too: it is closed directly when the allocation fails, and
// otherwise by the destructor of the stream being dropped.
std::unique_ptr<OpusFileStream> attachOpusFileStream(Stream* input) {
  std::unique_ptr<OpusFileStream> stream(new (std::nothrow) OpusFileStream);
  if (!stream) {
    closeStream(input);
    return nullptr;
  }
  stream->input = input ? input : &nullStream;
  if (isNullStream(stream->input) || !stream->attach()) return nullptr;
  return stream;
}

std::unique_ptr<OpusFileStream> openOpusFileStream(const std::string& name) {
  return attachOpusFileStream(openGameFile(name));
}

OggOpusFile* OpusAudioDecoder::ownFile() const { return fileOf(own.get()); }

int OpusAudioDecoder::channelCount() {
  OpusFileStream* opus = opusOf(own.get());
  return opus ? opus->channels : 1;
}

// Size of the decoded PCM, not of the file. One second in stereo is 48000 samples per channel x 2
// channels x 2 bytes = 192000. More than two channels count as two, because read() mixes them
// down.
uint64_t OpusAudioDecoder::byteSize() {
  OggOpusFile* file = ownFile();
  if (!file) return 0;
  const ogg_int64_t total = op_pcm_total(file, -1);
  if (total <= 0) return 0;  // an error code, or an unseekable stream
  const uint64_t outputChannels = channelCount() == 1 ? 1 : 2;
  // A damaged file can claim any total; past this the product could wrap.
  if (uint64_t(total) > (UINT64_MAX / 4)) return UINT64_MAX;
  return outputChannels * uint64_t(total) * 2;
}

double OpusAudioDecoder::length() {
  OggOpusFile* file = ownFile();
  if (!file) return 0.0;
  const ogg_int64_t total = op_pcm_total(file, -1);
  // Opus decodes at 48 kHz whatever the source's rate was: 72000 samples per channel last 1.5 s.
  return total > 0 ? double(total) / 48000.0 : 0.0;
}

// An empty name opens the decoder's own file a second time, giving a stream with its own read
// position.
std::unique_ptr<DecoderStream> OpusAudioDecoder::open(const std::string& name) {
  if (!name.empty()) return openOpusFileStream(name);
  if (!own || isNullStream(own->input)) return nullptr;
  return openOpusFileStream(own->input->streamName);
}

uint64_t OpusAudioDecoder::read(DecoderStream* stream, void* destination, uint64_t maxBytes) {
  OpusFileStream* opus = opusOf(stream);
  if (!opus) return 0;
  OggOpusFile* file = opus->file;
  // By the whole file's channels, not the current link's: op_read writes a stereo link's
  // samples interleaved, which a mono read would take for twice as many mono samples.
  const bool mono = opus->channels == 1;
  // Counts 16-bit values, not bytes, and is capped because opusfile takes the buffer size as an
  // int.
  const uint64_t values = std::min<uint64_t>(maxBytes / 2, INT32_MAX);
  const int outputChannels = mono ? 1 : 2;
  // Less than one sample for each output channel does not fit, such as 3 bytes in stereo: one
  // value where two are needed.
  if (values < uint64_t(outputChannels)) return 0;
  // A hole in the data (a lost page) is reported once and decoding goes on after it;
  // any other error ends the sound here.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto* pcm = static_cast<opus_int16*>(destination);
    const int got = mono ? op_read(file, pcm, int(values), nullptr) : op_read_stereo(file, pcm, int(values));
    // opusfile returns samples per channel: 960 in stereo are 960 x 2 x 2 = 3840 bytes. At the end
    // of the file this gives 0.
    if (got >= 0) return uint64_t(got) * uint64_t(outputChannels) * 2;
    if (got != OP_HOLE) return 0;
  }
  return 0;
}

// `position` is a byte offset in the compressed file, not a sample number or an offset in the
// decoded PCM.
void OpusAudioDecoder::seek(DecoderStream* stream, uint64_t position) {
  if (OggOpusFile* file = fileOf(stream)) op_raw_seek(file, opus_int64(position));
}

// An unknown size (0) or one above the cap streams whatever the settings say. Below that an
// explicit "stream" setting wins in both directions, with anything but true or "true" meaning a
// whole decode; without it the size limit decides.
bool clipStreams(const Json::Value& settings, uint64_t byteSize) {
  if (byteSize == 0 || byteSize > wholeDecodeCap) return true;
  if (settings.isObject() && settings.isMember("stream")) {
    const Json::Value& stream = settings["stream"];
    return (stream.isBool() && stream.asBool()) || (stream.isString() && stream.asString() == "true");
  }
  return byteSize > wholeDecodeLimit;
}

int32_t clipFormat(int channelCount, bool floatSamples) {
  if (floatSamples) return channelCount == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32;
  return channelCount == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
}

std::string audioFileName(const std::string& keyInput, Resource*) {
  return std::string(audioKeyPrefix) + keyInput;
}

namespace {

// Decodes the whole clip into one buffer; the clip stays streamed when anything fails.
void decodeWhole(AudioClip& clip, uint64_t bytes) {
  std::unique_ptr<uint8_t[]> samples(new (std::nothrow) uint8_t[bytes]);
  if (!samples) {
    logError("OOM");
    return;
  }
  // One read returns only part of a clip, so this repeats until the buffer is full or a read gives
  // 0. A file that ends early is kept, and only the bytes filled are uploaded.
  uint64_t filled = 0;
  while (filled < bytes) {
    const uint64_t got = clip.decoder->read(clip.decoder->own.get(), samples.get() + filled, bytes - filled);
    if (got == 0) break;
    filled += got;
  }
  if (filled == 0) return;
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  if (buffer == 0) return;
  // Clears any earlier error, so that the one read after the upload belongs to the upload.
  alGetError();
  const bool keepsSamples = efxEntryPoints.bufferDataStatic != nullptr;
  if (keepsSamples)
    efxEntryPoints.bufferDataStatic(ALint(buffer), clip.format, samples.get(), ALsizei(filled), ALsizei(clip.rate));
  else
    alBufferData(buffer, clip.format, samples.get(), ALsizei(filled), ALsizei(clip.rate));
  const ALenum error = alGetError();
  ALint size = 0;
  alGetBufferi(buffer, AL_SIZE, &size);
  if (error != AL_NO_ERROR || size <= 0) {
    alDeleteBuffers(1, &buffer);
    return;
  }
  // Set only once the upload has succeeded; the earlier returns leave it untouched. With the
  // static upload OpenAL keeps using the samples' memory, so the clip must own them as long as the
  // buffer.
  clip.staticBuffer = buffer;
  if (keepsSamples) clip.samples = std::move(samples);  // alBufferData copied them
}

}  // namespace

// Null when an allocation or opening the file fails. A failed whole decode still returns the clip,
// which then streams. The caller owns the result and gives it back to freeAudioClip.
AudioClip* loadAudioClip(const std::string& fileKey, Resource* resource) {
  std::unique_ptr<AudioClip> clip(new (std::nothrow) AudioClip);
  if (!clip) {
    logError("OOM");
    return nullptr;
  }
  std::unique_ptr<OpusAudioDecoder> decoder(new (std::nothrow) OpusAudioDecoder);
  if (!decoder) return nullptr;
  decoder->own = openOpusFileStream(fileKey);
  if (!decoder->own) return nullptr;
  decoder->initialise();
  clip->decoder = std::move(decoder);
  AudioDecoder& d = *clip->decoder;
  clip->length = d.length();
  clip->format = clipFormat(d.channelCount(), d.floatSamples());
  clip->rate = uint64_t(d.sampleRate());
  const uint64_t bytes = d.byteSize();
  if (!clipStreams(resource ? resource->settings : Json::Value(), bytes)) decodeWhole(*clip, bytes);
  return clip.release();
}

void freeAudioClip(AudioClip* clip) {
  if (!clip) return;
  // The buffer goes before the samples it may point at.
  if (clip->staticBuffer != 0) alDeleteBuffers(1, &clip->staticBuffer);
  delete clip;
}

void registerAudioKind() {
  registerResourceKind(
      "Audio", audioFileName,
      [](const std::string& fileKey, Resource* resource) -> void* { return loadAudioClip(fileKey, resource); },
      [](void* data) { freeAudioClip(static_cast<AudioClip*>(data)); });
}

}  // namespace qv
