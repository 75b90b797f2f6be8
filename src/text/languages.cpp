#include "text/languages.h"

#include <utility>

namespace qv {

GameLanguages gameLanguages;

void setGameLanguages(std::vector<std::string> languages) {
  gameLanguages.languages = std::move(languages);
  gameLanguages.keyBaseString.clear();
  for (const std::string& language : gameLanguages.languages) {
    gameLanguages.keyBaseString += language;
    gameLanguages.keyBaseString += '=';
  }
}

}  // namespace qv
