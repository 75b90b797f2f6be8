#pragma once
// The file operations a save-data job performs, one virtual call each. The jobs reach
// the disk only through this seam, so a test can fail any single step (a write that
// runs out of room, a flush, a rename) and check what is left on disk.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

class SaveFiles {
 public:
  virtual ~SaveFiles() = default;

  // Each returns 0 on success, else the system's error number.

  // Creates `path` as a new file for writing; the descriptor goes to `handle`. EEXIST
  // when the name is taken, or was for a moment (another process's removeAbandoned took
  // the file as it was made): the caller picks another name. The file is locked from its
  // start for as long as a descriptor of it is open (`handle`, and a copy from `hold`),
  // which tells every process's removeAbandoned that its writer is at work.
  virtual int create(const std::string& path, int& handle);
  // A copy of `handle` that keeps the file's lock past close(handle), until `release`.
  virtual int hold(int handle, int& held);
  virtual void release(int held);
  // Removes `path` when no process holds its lock, as with a writer that is gone: 0 when
  // removed, EBUSY while it is held, else the error.
  virtual int removeAbandoned(const std::string& path);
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
  // Whether `path` opens for reading: 0 when it does, ENOENT when it is not there, else
  // the error (a file whose permissions keep this process out). Opening never waits.
  virtual int readable(const std::string& path);
  // The whole file into `bytes`; ENOENT when it does not exist. Opening never waits (a
  // FIFO named like a save would block the job for ever): what is not a regular file
  // gives saveFileNotRegular and is not read; a file past `maxBytes` gives saveFileTooLarge
  // with only its head in `bytes`, its first saveFileHeadBytes at most (which hold a save's
  // schema and version names, so a save of another release can be told from a damaged one).
  // Once `stop` is set (checked before each piece) the read ends with ECANCELED: the
  // engine is ending, and a long read must not hold it up.
  virtual int readAll(const std::string& path, std::string& bytes, uint64_t maxBytes,
                      const std::atomic<bool>* stop = nullptr);
  // Takes the advisory lock file `path` (made when missing), so that two processes never
  // work on one data name at once. A lock held elsewhere is waited for, up to
  // lockPatience; then EWOULDBLOCK. Once `stop` is set the wait ends with ECANCELED (a
  // free lock is still taken): the engine is ending, and another copy's save must not
  // hold it up. The descriptor goes to `handle`.
  virtual int lock(const std::string& path, int& handle, const std::atomic<bool>* stop = nullptr);
  // Removes the lock file and lets the lock go.
  virtual void unlock(const std::string& path, int handle);
};

// readAll's verdicts beside the system's error numbers (which are all positive).
inline constexpr int saveFileNotRegular = -1;
inline constexpr int saveFileTooLarge = -2;

// The head that readAll gives of a file past its limit: two 16-bit strings at their longest.
inline constexpr uint64_t saveFileHeadBytes = 2 * (2 + 65535);

// How long a job waits for another process to finish with the same data name.
inline constexpr int lockPatienceMilliseconds = 30000;

// The real file system. Its first use sets SIGXFSZ to be ignored: a save past the
// process's file-size limit then fails as a write (EFBIG) instead of ending the engine.
SaveFiles& systemSaveFiles();

// The system's text for an error number.
std::string saveFileErrorText(int error);

}  // namespace qv
