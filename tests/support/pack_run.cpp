/*
 * Runs the packer through the shell with its output sent to a file in a temporary folder, then
 * returns the exit code and that file's text.
 */
#include "support/pack_run.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/engine_run.h"

namespace qvtest {

namespace {
// Arguments are quoted for the shell; tests pass only their own temporary paths.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A quote in the text closes the string, adds an escaped quote and opens it again: a'b becomes
  // 'a'\''b'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

PackResult runPack(const std::vector<std::string>& args) {
  TempFolder folder;
  const std::filesystem::path log = folder.path() / "out.txt";
  std::string command = quoted(packBinary().string());
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " >" + quoted(log.string()) + " 2>&1";
  int status = std::system(command.c_str());
  PackResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = readFile(log);
  return result;
}

}  // namespace qvtest
