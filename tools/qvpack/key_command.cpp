#include <cstdio>
#include <string>

#include "commands.h"
#include "pack_error.h"
#include "resources/archive_format.h"
#include "resources/game_setup.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"
#include "text/font_kind.h"
#include "text/languages.h"
#include "text/lore_file.h"

namespace qvpack {

int keyCommand(const std::string& kind, const std::string& name, const std::vector<std::string>& languages) {
  std::string key;
  if (!languages.empty() && kind != "Lore") refuse("key", "LANGUAGE", "only Lore keys depend on the languages");
  if (kind == qv::setupFileName) {
    key = qv::setupFileKey(name);
  } else if (kind == "Font" || kind == "Tileset") {
    // These two kinds key their files by a setting of the name as well.
    Json::Value settings;
    qv::splitResourceName(name, settings);
    const std::string keyInput = name.substr(0, name.find('{'));
    key = kind == "Font" ? qv::hashResourceKey(qv::fontKeyString(keyInput, qv::settingText(settings, "type")))
                         : qv::hashResourceKey(std::string(qv::tilesetKeyPrefix) + keyInput +
                                               qv::settingText(settings, "i"));
  } else if (kind == "Lore") {
    // The game's language list leads the key, as the running game derives it from the
    // setup: a Lore is built for one list.
    key = qv::hashResourceKey(qv::loreKeyString(qv::languageKeyBase(qv::setupLanguageList(languages)), name));
  } else if (kind == "Material") {
    key = qv::hashResourceKey("");  // materials have no file; their key is empty
  } else {
    bool known = false;
    for (const qv::KindKeyPrefix& entry : qv::kindKeyPrefixes) {
      if (entry.kind != kind) continue;
      key = qv::hashResourceKey(std::string(entry.prefix) + name);
      known = true;
    }
    if (!known) refuse("key", "KIND", "unknown kind '" + kind + "'");
  }
  std::printf("%s\n", key.c_str());
  return 0;
}

}  // namespace qvpack
