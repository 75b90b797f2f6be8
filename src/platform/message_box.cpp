#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"

namespace qv {

void showMessageBox(std::string_view title, std::string_view message, SDL_Window* parent, bool isError) {
  const char* mode = std::getenv("QV_MESSAGE_BOX");
  if (mode && std::strcmp(mode, "log") == 0) {
    std::string line = "MESSAGE BOX [";
    line.append(title).append("]: ").append(message);
    printLine(line);
    return;
  }
  std::string titleText(title), messageText(message);
  SDL_ShowSimpleMessageBox(isError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING, titleText.c_str(),
                           messageText.c_str(), parent);
}

}  // namespace qv
