#include "platform/message_box.h"

#include <SDL.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace qv {
namespace {

// The threads that are inside SDL's box call, each waiting for its box's process.
struct ShownBoxes {
  std::mutex mutex;  // guards threads
  std::vector<pid_t> threads;
};

ShownBoxes& shownBoxes() {
  static ShownBoxes boxes;
  return boxes;
}

pid_t currentThreadId() { return pid_t(syscall(SYS_gettid)); }

// The processes the thread `thread` of this process started and has not yet waited for.
std::vector<pid_t> childrenOf(pid_t thread) {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(thread) + "/children");
  long child = 0;
  while (list >> child) children.push_back(pid_t(child));
  return children;
}

}  // namespace

void showMessageBox(std::string_view title, std::string_view message, SDL_Window* parent, bool isError) {
  const char* mode = std::getenv("QV_MESSAGE_BOX");
  if (mode && std::strcmp(mode, "log") == 0) {
    std::string line = "MESSAGE BOX [";
    line.append(title).append("]: ").append(message);
    printLine(line);
    return;
  }
  std::string titleText(title), messageText(message);
  ShownBoxes& boxes = shownBoxes();
  const pid_t thread = currentThreadId();
  {
    std::lock_guard lock(boxes.mutex);
    boxes.threads.push_back(thread);
  }
  if (SDL_ShowSimpleMessageBox(isError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING, titleText.c_str(),
                               messageText.c_str(), parent) != 0) {
    // A box that failed or was closed from outside left its error text in SDL's storage
    // for this thread, which SDL frees only for threads it started itself.
    SDL_TLSCleanup();
  }
  std::lock_guard lock(boxes.mutex);
  boxes.threads.erase(std::find(boxes.threads.begin(), boxes.threads.end(), thread));
}

BoxClosing closeShownMessageBoxes() {
  ShownBoxes& boxes = shownBoxes();
  // Held while the box processes are ended, so none of the threads leaves its box call
  // and reuses its id meanwhile.
  std::lock_guard lock(boxes.mutex);
  if (boxes.threads.empty()) return BoxClosing::NoneShown;
  BoxClosing result = BoxClosing::Closed;
  for (pid_t thread : boxes.threads) {
    std::vector<pid_t> children = childrenOf(thread);
    if (children.empty()) result = BoxClosing::Failed;
    // A box's process holds nothing of the engine's: SIGKILL cannot leave anything behind.
    for (pid_t child : children) kill(child, SIGKILL);
  }
  return result;
}

}  // namespace qv
