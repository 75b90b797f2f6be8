/*
 * Hands control to runProcess, with main kept from SDL's own wrapper.
 */
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "core/process.h"

int main() {
  SDL_SetMainReady();
  return qv::runProcess();
}
