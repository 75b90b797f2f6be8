#pragma once
// The loopback output, for tests that listen to what a player hears: with QV_AUDIO_LOOPBACK
// naming a file, the engine mixes into OpenAL Soft's loopback device instead of the sound
// device, on the game's clock. Each step renders the sound of the step before (its frame
// time at 48 kHz), in pieces of one stream cycle with the stream's visit before each piece,
// and appends the samples (32-bit floats, stereo, interleaved) to the file. The streaming
// thread does not run: the game thread makes the visits, so the samples are the same on a
// quiet machine and a busy one.

#include <AL/alc.h>

namespace qv {

// The file named by QV_AUDIO_LOOPBACK, or null when the sound device is to be opened.
const char* loopbackOutputPath();

// Opens the loopback device and its context, and the file; null device on failure, after
// logging what failed.
ALCdevice* openLoopbackDevice(const char* path);
ALCcontext* createLoopbackContext(ALCdevice* device);

// Whether the engine mixes into the loopback output.
bool loopbackOutputOpen();

// The audio update hook's first act: the sound of the step before, rendered and written.
void renderLoopbackStep();

// At shutdown, before the device closes: the file is closed.
void closeLoopbackOutput();

}  // namespace qv
