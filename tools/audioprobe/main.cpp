// qvaudioprobe: exits with 0 when OpenAL opens the device the engine plays to, with the
// environment as it is (ALSOFT_DRIVERS, ALSOFT_CONF), and 1 when it does not. A script
// that starts the engine where nobody could read its audio error box
// (scripts/run-demo.sh without a display) asks it first and chooses OpenAL's null output
// instead.
#include <AL/alc.h>

#include "audio/audio_device.h"

int main() {
  ALCdevice* device = alcOpenDevice(qv::kAudioDeviceName);
  if (!device) return 1;
  ALCcontext* context = alcCreateContext(device, nullptr);
  if (context) alcDestroyContext(context);
  alcCloseDevice(device);
  return context ? 0 : 1;
}
