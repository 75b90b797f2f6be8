/*
 * Answers count, name and index queries from the setup's language list, where index 0 is the base
 * language even when the list is empty.
 */
#include "text/lore_languages.h"

#include "text/languages.h"

namespace qv {

uint8_t currentLanguageIndex = 0;

uint32_t loreLanguageCount() {
  return gameLanguages.languages.empty() ? 1 : uint32_t(gameLanguages.languages.size());
}

std::string loreLanguageName(uint32_t index) {
  if (index >= gameLanguages.languages.size()) return index == 0 ? "Base" : "";
  const std::string& name = gameLanguages.languages[index];
  return index == 0 && name.empty() ? "Base" : name;
}

int findLoreLanguage(std::string_view name) {
  if (name.empty() || name == "Base") return 0;
  const auto& languages = gameLanguages.languages;
  // Stops at 256 entries because currentLanguageIndex is a uint8_t, which holds at most 255.
  for (size_t i = 0; i < languages.size() && i < 256; ++i)
    if (languages[i] == name) return int(i);
  return -1;
}

}  // namespace qv
