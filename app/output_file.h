// A result file written with large writes. It opens as an output file
// stream would ("w": created or truncated), so that the callers keep their
// fallbacks for a path that cannot be opened.
//
// A regular file is written under a temporary name beside it,
// NAME.incomplete-XXXXXX (.vantor-XXXXXX in the same folder where that name
// or path would be too long), and renamed over NAME by CloseOutput once every byte is
// written: a run that dies part-way leaves at most the temporary file, never
// a cut file under the result name, and an earlier result stays whole until
// the new one replaces it. The new file takes the replaced one's owner and
// group where the process may set them, its permission bits, extended
// attributes and ACL; whatever of these cannot be carried over leaves the
// new file's access narrower, never wider. A FIFO, a device or anything else
// that is not a regular file is written directly.
//
// Every result being written is registered with the interruption handlers
// (interrupt.h), which remove its temporary file when the run is stopped.
//
// A result name ending in ".gz" is written gzip-compressed: the writers
// compress their pieces as gzip members (AppendGzipMember), and the members
// one after another are one gzip file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace vantor {

struct OutputFile {
  int fd = -1;            // -1 when not open
  bool failed = false;    // a write failed; nothing more is written
  std::string temporary;  // the file written, when it is not the result itself
  int folder = -1;        // a descriptor of its folder that `temporary` is named through, or -1
  std::string target;     // the name it takes once complete
  bool gzip = false;      // the name ends in ".gz": write gzip members
  int entry = -1;         // its entry in the interruption registry
  std::string name;       // the path as given, for messages
  uint64_t written = 0;   // bytes written to it
  // why it failed, after the first failure of OpenOutput, ReserveOutput,
  // WriteOutput or CloseOutput: one line naming the path (PrintableName)
  // and the reason
  std::string failure;

  OutputFile() = default;
  // a file still open here was not finished (an exception on the way):
  // it is abandoned
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
};

// False when the path cannot be opened.
bool OpenOutput(const char* path, OutputFile& file);

// Reserves `bytes` for a regular file beforehand, without changing its size
// (a run stopped part-way leaves only what was written). Fresh blocks
// allocated write by write cost several times the copying itself here.
// False, the file marked failed, when the result cannot fit (ReserveRoom,
// result_space.h): the caller abandons it, before writing anything.
bool ReserveOutput(OutputFile& file, uint64_t bytes);

void WriteOutput(OutputFile& file, const char* data, size_t size);

// Whether the file may be written in pieces at their offsets, in any order
// and from several threads (WriteOutputAt): a plain regular file under its
// temporary name, which no reader sees before it is whole. A .gz name, a
// FIFO, a device, standard output and a file written in place are written in
// order with WriteOutput.
bool PositionalOutput(const OutputFile& file);

// Writes `size` bytes at `offset`; any thread, several at once, since it
// reads only the descriptor. Returns 0, or the error that stopped it (ENOSPC
// for a write that took nothing). The caller passes the outcome, one thread
// at a time, to WroteOutputAt.
int WriteOutputAt(const OutputFile& file, const char* data, size_t size, uint64_t offset);

// A piece written by WriteOutputAt: `size` bytes counted, or, for an
// `error`, the file failed as a failed WriteOutput fails it.
void WroteOutputAt(OutputFile& file, size_t size, int error);

// Where WriteOutputAt writes (pwrite); tests put a failing disk here.
typedef ssize_t (*PositionalWriteFn)(int fd, const void* data, size_t size, off_t offset);
extern PositionalWriteFn positionalWrite;
// False: PositionalOutput says no to every file, so that tests can have the
// same file written in order.
extern bool positionalOutputAllowed;

// Closes the file and gives it the result name; false when any write, the
// close or the rename failed, and then the result name is left as it was.
bool CloseOutput(OutputFile& file);

// Closes a file that is not to become the result (the run stopped before
// its end): the temporary file is removed, the result name left as it was.
void AbandonOutput(OutputFile& file);

// Follows the symbolic links that `path` ends in, as open does, to the name
// that is written at; `exists` tells whether that name exists. False when it
// is no plain name (a loop, a link of /proc such as /dev/stdout, a name
// ending in '/').
bool FollowResultLinks(const char* path, std::string& name, bool& exists);

// Whether a result of this name is written gzip-compressed.
bool GzipName(const char* path);

// Appends `size` bytes at `data` to `out` as one complete gzip member; false
// when zlib has no memory for it (`out` is then as it was).
bool AppendGzipMember(const char* data, size_t size, std::string& out);

// At least the size of such a member of `size` bytes, to reserve room.
size_t GzipMemberBound(size_t size);

}  // namespace vantor
