#pragma once
// The game's languages, taken over from its setup when the game starts.
//
// Written once by game start on the main thread before the game thread exists and before
// any Lore resource is referenced; read afterwards by the game thread and, through the
// Lore kind's file keys, by the loader threads. The loader queue's lock orders the write
// before every such read, so nothing here is locked.

#include <string>
#include <vector>

namespace qv {

struct GameLanguages {
  std::vector<std::string> languages;  // in the setup's order
  std::string keyBaseString;           // every name followed by "=", all joined
};

extern GameLanguages gameLanguages;

// Replaces the language list and rebuilds keyBaseString ("A=B=" for A and B).
void setGameLanguages(std::vector<std::string> languages);

// The key base string of a language list: every name followed by "=". The tools that pack
// a game's Lore files key them through it too.
std::string languageKeyBase(const std::vector<std::string>& languages);

}  // namespace qv
