// The bytes of an input file, read once into memory; a gzip file is
// decompressed while it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vantor_const.h"
#include "vantor_libdata.h"

namespace vantor {

// One block of malloc'd bytes that grows in place (realloc moves the pages of
// a large block without copying them). One spare byte past the end is always
// there and writable, so the last field of the last line can be ended with a
// NUL like every other.
class InputBytes {
 public:
  InputBytes() = default;
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }  // without the spare byte
  // The most that capacity() may grow to (ReadInput sets it).
  size_t limit() const { return limit_; }
  void SetLimit(size_t limit) { limit_ = limit; }
  // Room for `capacity` bytes; throws std::bad_alloc, also beyond limit().
  void Reserve(size_t capacity);
  void Resize(size_t size) { size_ = size; }  // size <= capacity()

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t limit_ = SIZE_MAX;
};

// Reads the whole of fileName into `bytes` and sets fileSize to its size on
// disk (0 when unknown, as for a pipe). A file that cannot be opened or read
// gives no bytes; a read error keeps the lines ended before it, as a line
// reader stops there. A file that starts with the gzip magic bytes is
// decompressed, every member of it; false when it is cut short (a read error
// in it included) or corrupt, or when bytes other than another member follow
// a member. A large plain file is read by up to `threads` threads, into the
// same bytes. While reading, the calling thread reports progress as the
// first half of a scale of twice the file's size (0 when unknown). Throws
// std::bad_alloc, also when the bytes would take more than half of the
// MemoryLeft() at the start: the records parsed from them need the rest.
bool ReadInput(const char* fileName, InputBytes& bytes, uint64_t& fileSize, UValue threads = 1);
// The same, and `failure` names what went wrong: the problem of a false
// result (a gzip file cut, damaged or followed by other bytes), and of a
// true one without bytes (a file that cannot be opened, a directory, a read
// error before the first line ended); a read error after it is noted too
// (LOAD_READ_ERROR). Its code is left for the load to set.
bool ReadInput(const char* fileName, InputBytes& bytes, uint64_t& fileSize, UValue threads,
               LoadFailure& failure);

// LoadGenes on bytes already read (ReadInput's, with its fileSize for the
// progress reports): the same result and records. The bytes are changed
// only for a moment while a value field is converted, except that from
// TextReleaseFrom() bytes on the whole pages of each chunk of data lines are
// given back to the system once its records are made (they read as zeros
// after the call), so that the text and the records are not held at once.
// Throws std::bad_alloc, also before it makes any record when the records
// would not fit in MemoryLeft().
int32_t LoadGenesFromInput(InputBytes& bytes, uint64_t fileSize, Gene*& genes, UValue threads);
// The same with LoadGenes's report. A problem that ReadInput put into
// report.failure stays the reason when the load fails; a load that succeeds
// leaves no failure.
int32_t LoadGenesFromInput(InputBytes& bytes, uint64_t fileSize, Gene*& genes, UValue threads,
                           LoadReport& report);

// The size of input from which its parsed text is given back (32 MB: a
// block that large is a mapping of its own, whose pages the allocator does
// not hand out again). Tests lower it to make small tables take that path.
size_t TextReleaseFrom();
void SetTextReleaseFrom(size_t bytes);
// The whole pages inside [b, e) given back to the system: they read as zeros
// afterwards. Nothing happens where the system refuses.
void ReleasePages(char* b, char* e);

}  // namespace vantor
