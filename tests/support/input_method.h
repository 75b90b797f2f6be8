#pragma once
// A real input method for tests of keyboard input: an IBus daemon on a display of the
// test's own, in a D-Bus session of its own, as a desktop with IBus starts it. An SDL
// program finds the daemon through the address file under the HOME it is given, so the
// engine run must use `home()` and `env()`.

#include <map>
#include <string>

#include "support/engine_run.h"

namespace qvtest {

// Whether IBus and its pinyin engine are installed.
bool haveInputMethod();

class InputMethod {
 public:
  // Starts the daemon on `display` with the engine `engine` on ("xkb:us::eng", plain US
  // keys, or "libpinyin", a Chinese player's default); throws when it does not start.
  InputMethod(const std::string& display, const std::string& engine);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // Switches the daemon's engine, as the input method's hotkey does; true once the daemon
  // reports the new engine.
  bool switchTo(const std::string& engine);
  // The environment a program needs to use this daemon: the session bus, the HOME that holds its address
  // file, the config folder, and XMODIFIERS as a desktop with IBus sets it.
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  std::string command(const std::string& arguments) const;
  void stop();

  TempFolder home_;
  std::map<std::string, std::string> env_;
  int pid_ = -1;  // dbus-run-session, leading a process group of its own
};

}  // namespace qvtest
