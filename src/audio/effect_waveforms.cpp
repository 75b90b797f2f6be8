/*
 * Translates waveform numbers between scripts and effects with one switch per direction; a number
 * the effect lacks becomes sine or, for chorus and flanger, triangle.
 */
#include "audio/effect_waveforms.h"

namespace qv {

int32_t waveformToEffect(WaveformFamily family, uint32_t v) {
  switch (family) {
    case WaveformFamily::ChorusFlanger: return v == 0 ? 0 : 1;  // sinusoid or triangle
    case WaveformFamily::RingModulator: return v == 2 ? 1 : v == 3 ? 2 : 0;
    case WaveformFamily::VocalMorpher: return v == 1 ? 1 : v == 2 ? 2 : 0;
  }
  return 0;
}

int32_t waveformFromEffect(WaveformFamily family, int32_t v) {
  switch (family) {
    case WaveformFamily::ChorusFlanger: return v == 0 ? 0 : 1;
    // Undoes the shift above: square, 3 to a script, is stored as 2 and returns as 3.
    case WaveformFamily::RingModulator: return v == 1 ? 2 : v == 2 ? 3 : 0;
    case WaveformFamily::VocalMorpher: return v == 1 ? 1 : v == 2 ? 2 : 0;
  }
  return 0;
}

}  // namespace qv
