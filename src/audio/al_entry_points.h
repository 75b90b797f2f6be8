#pragma once
// The OpenAL extension functions the audio system calls through pointers: the EFX
// objects (effects, filters, auxiliary effect slots), the static buffer upload and the
// double-precision source query with latency.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

namespace qv {

using BufferDataStaticFunction = void(AL_APIENTRY*)(ALint, ALenum, ALvoid*, ALsizei, ALsizei);

struct EfxEntryPoints {
  LPALGENEFFECTS genEffects = nullptr;
  LPALDELETEEFFECTS deleteEffects = nullptr;
  LPALEFFECTI effecti = nullptr;
  LPALEFFECTF effectf = nullptr;
  LPALEFFECTFV effectfv = nullptr;
  LPALGETEFFECTI getEffecti = nullptr;
  LPALGETEFFECTF getEffectf = nullptr;
  LPALGETEFFECTFV getEffectfv = nullptr;
  LPALGENFILTERS genFilters = nullptr;
  LPALDELETEFILTERS deleteFilters = nullptr;
  LPALFILTERI filteri = nullptr;
  LPALFILTERF filterf = nullptr;
  LPALGENAUXILIARYEFFECTSLOTS genAuxiliaryEffectSlots = nullptr;
  LPALDELETEAUXILIARYEFFECTSLOTS deleteAuxiliaryEffectSlots = nullptr;
  LPALAUXILIARYEFFECTSLOTI auxiliaryEffectSloti = nullptr;
  LPALGETAUXILIARYEFFECTSLOTI getAuxiliaryEffectSloti = nullptr;
  LPALAUXILIARYEFFECTSLOTF auxiliaryEffectSlotf = nullptr;
  LPALGETAUXILIARYEFFECTSLOTF getAuxiliaryEffectSlotf = nullptr;
  // Optional: OpenAL Soft 1.19 declares it but does not export it. Without it clips are
  // uploaded with alBufferData, which copies, and their samples are freed at once.
  BufferDataStaticFunction bufferDataStatic = nullptr;
  LPALGETSOURCEDVSOFT getSourcedvSOFT = nullptr;
};

// Filled once by the start-up worker before the device opens; read-only afterwards.
extern EfxEntryPoints efxEntryPoints;

// Asks alGetProcAddress for every entry point. False, after the ERROR "Audio device
// invalid.", when a required one is missing.
bool fetchEfxEntryPoints();

}  // namespace qv
