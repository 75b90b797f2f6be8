/*
 * Holds the game's language list with the joined string derived from it, replacing both in one
 * call.
 */
#include "text/languages.h"

#include <utility>

namespace qv {

GameLanguages gameLanguages;

void setGameLanguages(std::vector<std::string> languages) {
  gameLanguages.languages = std::move(languages);
  // Reads the member, because the parameter has been moved from.
  gameLanguages.keyBaseString = languageKeyBase(gameLanguages.languages);
}

std::string languageKeyBase(const std::vector<std::string>& languages) {
  std::string base;
  for (const std::string& language : languages) {
    base += language;
    base += '=';
  }
  return base;
}

}  // namespace qv
