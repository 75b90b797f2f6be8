/*
 * Looks up OpenAL extension functions by name and stores them in one global table for the audio
 * code to call through. A failed lookup does not stop the rest, and a single error is logged at
 * the end if a required one was missing.
 */
#include "audio/al_entry_points.h"

#include "core/log.h"

namespace qv {

EfxEntryPoints efxEntryPoints;

namespace {

// Casts to the member's own pointer type, deduced from `out`; a failed lookup leaves null there.
template <class Function>
bool fetch(Function& out, const char* name) {
  out = reinterpret_cast<Function>(alGetProcAddress(name));
  return out != nullptr;
}

}  // namespace

bool fetchEfxEntryPoints() {
  EfxEntryPoints& e = efxEntryPoints;
  // `&=` does not short-circuit, so every later fetch still runs and fills its member after one
  // has failed.
  bool complete = true;
  complete &= fetch(e.genEffects, "alGenEffects");
  complete &= fetch(e.deleteEffects, "alDeleteEffects");
  // Checked for presence only: the table has no member for it, but its absence still fails the
  // whole set.
  complete &= alGetProcAddress("alIsEffect") != nullptr;
  complete &= fetch(e.effecti, "alEffecti");
  complete &= fetch(e.effectf, "alEffectf");
  complete &= fetch(e.effectfv, "alEffectfv");
  complete &= fetch(e.getEffecti, "alGetEffecti");
  complete &= fetch(e.getEffectf, "alGetEffectf");
  complete &= fetch(e.getEffectfv, "alGetEffectfv");
  complete &= fetch(e.genFilters, "alGenFilters");
  complete &= fetch(e.deleteFilters, "alDeleteFilters");
  complete &= alGetProcAddress("alIsFilter") != nullptr;
  complete &= fetch(e.filteri, "alFilteri");
  complete &= fetch(e.filterf, "alFilterf");
  complete &= fetch(e.genAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots");
  complete &= fetch(e.deleteAuxiliaryEffectSlots, "alDeleteAuxiliaryEffectSlots");
  complete &= fetch(e.auxiliaryEffectSloti, "alAuxiliaryEffectSloti");
  complete &= fetch(e.getAuxiliaryEffectSloti, "alGetAuxiliaryEffectSloti");
  complete &= fetch(e.auxiliaryEffectSlotf, "alAuxiliaryEffectSlotf");
  complete &= fetch(e.getAuxiliaryEffectSlotf, "alGetAuxiliaryEffectSlotf");
  fetch(e.bufferDataStatic, "alBufferDataStatic");  // optional, see the declaration
  complete &= fetch(e.getSourcedvSOFT, "alGetSourcedvSOFT");
  if (!complete) logError("Audio device invalid.");
  return complete;
}

}  // namespace qv
