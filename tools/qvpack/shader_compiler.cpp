/*
 * Turns one shader source into validated SPIR-V bytes by running external programs and waiting for
 * each. GLSL is first compiled into a temporary folder, while a source that is SPIR-V already
 * skips that step; both ways meet at the validator, and the module is read back after it has
 * passed. Failures leave through refuse, which throws, so the temporary folder's destructor runs
 * on those paths too.
 */
#include "shader_compiler.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "pack_error.h"

extern char** environ;

namespace qvpack {
namespace fs = std::filesystem;
namespace {

// The program's exit status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, and the list must end with a null pointer.
  // posix_spawnp does not change the strings, which is why the const can be cast away.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt waitpid before the child has ended, so the call is repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A program ended by a signal has no exit status and gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `ok` tells whether the file could be opened, so an empty file differs from an unreadable one.
std::string readFile(const fs::path& path, bool& ok) {
  std::ifstream file(path, std::ios::binary);
  ok = bool(file);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A private folder for the compiler's output, removed with the object.
class TemporaryFolder {
 public:
  // mkdtemp writes the final name over the X's, so it needs a string it may change. When it fails
  // path_ stays empty, which compileShader tests for.
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "qvpack-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  // The error_code form reports a failure instead of throwing it: this destructor may run while a
  // PackError unwinds the stack, and a second exception would end the program.
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::string compileShader(const fs::path& source, const std::string& stage, const std::string& descriptionFile,
                          const std::string& field) {
  const std::string sourceName = source.filename().string();
  if (!fs::is_regular_file(source)) refuse(descriptionFile, field, "cannot read " + source.string());
  // Has to live until the module has been read, as its end deletes the compiler's output.
  TemporaryFolder folder;
  if (folder.path().empty()) refuse(descriptionFile, field, "no temporary folder for the compiler's output");
  // A ".spv" source is validated and read where it lies; otherwise the path is changed to the
  // compiler's output.
  fs::path module = source;
  if (source.extension() != ".spv") {
    module = folder.path() / "module.spv";
    const int status = runProgram({"glslc", "--target-env=vulkan1.2", "-fshader-stage=" + stage, "-o",
                                   module.string(), source.string()});
    if (status < 0) refuse(descriptionFile, field, "glslc cannot be run (is it installed?)");
    if (status != 0) refuse(descriptionFile, field, "glslc cannot compile " + sourceName + " (its messages above)");
  }
  const int valid = runProgram({"spirv-val", "--target-env", "vulkan1.2", module.string()});
  if (valid < 0) refuse(descriptionFile, field, "spirv-val cannot be run (is it installed?)");
  if (valid != 0) refuse(descriptionFile, field, sourceName + " is not valid SPIR-V for Vulkan 1.2 (spirv-val above)");
  bool ok = false;
  std::string code = readFile(module, ok);
  if (!ok) refuse(descriptionFile, field, "cannot read " + module.string());
  return code;
}

}  // namespace qvpack
