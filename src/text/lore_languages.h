#pragma once
// The language new dialogue readers take: an index into the game's languages. Game
// thread only.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The number of languages: at least 1, the base language, when the setup names none.
uint32_t loreLanguageCount();
// The name of a language; the base language is "Base" when the setup leaves it unnamed.
std::string loreLanguageName(uint32_t index);
// The index of a name, -1 when the game has no such language. "" and "Base" name the
// base language.
int findLoreLanguage(std::string_view name);

extern uint8_t currentLanguageIndex;

}  // namespace qv
