#pragma once
// The file operations a save-data job performs, one virtual call each. The jobs reach
// the disk only through this seam, so a test can fail any single step (a write that
// runs out of room, a flush, a rename) and check what is left on disk.

#include <cstddef>
#include <string>

namespace qv {

class SaveFiles {
 public:
  virtual ~SaveFiles() = default;

  // Each returns 0 on success, else the system's error number.

  // Creates or truncates `path` for writing; the descriptor goes to `handle`.
  virtual int create(const std::string& path, int& handle);
  // Writes all `size` bytes (a partial write is retried); an error after some bytes
  // were taken still reports the error.
  virtual int write(int handle, const void* data, size_t size);
  // Forces the file's bytes onto the disk.
  virtual int sync(int handle);
  virtual int close(int handle);
  // Renames `from` to `to`. With `replace` an existing `to` is replaced in one step;
  // without it an existing `to` gives EEXIST. A missing `from` gives ENOENT.
  virtual int rename(const std::string& from, const std::string& to, bool replace);
  // Forces the folder's entries (the renames in it) onto the disk.
  virtual int syncFolder(const std::string& folder);
  // Removes a file; one that is not there gives ENOENT.
  virtual int remove(const std::string& path);
  // The whole file into `bytes`; ENOENT when it does not exist.
  virtual int readAll(const std::string& path, std::string& bytes);
};

// The real file system.
SaveFiles& systemSaveFiles();

// The system's text for an error number.
std::string saveFileErrorText(int error);

}  // namespace qv
