#pragma once
// Runs the engine executable as a player would: in a temporary folder of its own with
// the given game files, private HOME / XDG folders, a time limit, and the console output
// handed back line by line.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

// The time limit of one engine run, in seconds, for every test that starts the engine,
// directly or through a script (the build's QV_ENGINE_RUN_SECONDS). Generous: it ends a
// run that hangs, and under the sanitizers on two busy cores a run's start and its exit
// (the leak check) take tens of seconds each (runs of over 60 s seen).
double engineRunSeconds();

struct EngineRun {
  // Files laid beside the executable: relative path -> contents.
  std::map<std::string, std::string> files;
  // Files copied beside the executable: relative destination -> source path.
  std::map<std::string, std::filesystem::path> copies;
  // Start the engine from this folder (relative to the run folder) instead of its own.
  std::string startIn;
  // Extra environment variables.
  std::map<std::string, std::string> env;
  // A real display (a shared Xvfb server), the software Vulkan device and OpenAL's null
  // backend. Without it SDL uses its dummy video driver.
  bool display = false;
  // With `display`: this display (an XServer of the test's own) instead of the shared one.
  std::string xDisplay;
  // The run's time limit; reaching it kills the engine and ends the output with a line
  // that says so.
  double timeoutSeconds = engineRunSeconds();
  // Lay the engine's own archives "c1.qva" and "c2.qva" (the logo game) beside it, as
  // every installation has them, unless `files` or `copies` name them already.
  bool engineArchives = true;
  // Called with the output so far whenever the engine prints and at least every 200 ms
  // while it runs (a test may act on the engine's window from here). When it returns
  // true the engine gets SIGINT, as from Ctrl+C, once.
  std::function<bool(const std::string& output)> whileRunning;
  // With `whileRunning`: the test's end of the output pipe closes just before that SIGINT,
  // as a reader that goes away (`| tee` in a terminal closed, `| head` done, a launcher
  // that quit first). What the engine writes after it is lost, and a write to the pipe
  // fails (or raises SIGPIPE).
  bool outputReaderLeaves = false;
  // After that SIGINT, an engine that has not ended within this many seconds is killed
  // as at the time limit (negative: the time limit alone applies).
  double interruptGraceSeconds = -1;
  // Called as whileRunning is, with the engine's process id, for a test that signals the
  // engine (or its display) itself.
  std::function<void(const std::string& output, int pid)> alongside;
  // The engine runs without root's right to read and write any file (see
  // dropFileAccessOverride), so that a file's permissions bind it as they bind a player.
  bool filePermissionsBind = false;
};

struct EngineResult {
  int exitCode = -1;     // the status when the process exited normally
  int signal = 0;        // the signal that ended it, or 0
  bool timedOut = false; // killed at the time limit (or at the end of the interrupt's grace)
  std::string output;    // everything written to standard output and standard error
  std::vector<std::string> lines;
  std::filesystem::path folder;  // the run folder (kept until the next run in the test)
  std::filesystem::path dataHome; // the run's XDG_DATA_HOME

  bool hasLine(const std::string& line) const;
  bool contains(const std::string& text) const;
  // Index of the first line equal to `line`, or -1.
  int lineIndex(const std::string& line) const;
};

// A fresh temporary folder, removed when the object goes away. It is locked (flock) while
// it lives; the first one a process makes removes the folders whose owners were killed
// before they could remove them (their lock is gone).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int lock_ = -1;
};

EngineResult runEngine(const EngineRun& run, const std::filesystem::path& binary = {});

// Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from this process's bounding set, so that
// a program it executes as root is held to files' permissions (a file of mode 000 cannot
// be read). False when the drop was refused; nothing changes for a user who is not root.
bool dropFileAccessOverride();

// A `whileRunning` that interrupts the engine once its output holds `text`.
std::function<bool(const std::string& output)> interruptOnceSeen(const std::string& text);

// The built engine executable and the game packer.
std::filesystem::path engineBinary();
std::filesystem::path packBinary();
std::filesystem::path sourceRoot();

// An Xvfb server (one 1280 x 720 screen, no TCP) started by the constructor, which throws
// when it does not start; ended when the object goes away unless it has ended before.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }  // ":N"
  // Kills the server at once (SIGKILL), as a crash would, and waits until it is gone.
  void kill();

 private:
  int pid_ = -1;
  std::string display_;
};

// The display of the shared Xvfb server, started on first use (":N").
std::string sharedDisplay();

void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

}  // namespace qvtest
