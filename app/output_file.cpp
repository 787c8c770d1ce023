#include "output_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

bool OpenOutput(const char* path, OutputFile& file) {
  file.failed = false;
  do {
    file.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (file.fd < 0 && errno == EINTR);
  return file.fd >= 0;
}

void ReserveOutput(OutputFile& file, uint64_t bytes) {
  struct stat st;
  if (bytes == 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // best effort: where it is not supported the writes allocate as they go
  (void)fallocate(file.fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

void WriteOutput(OutputFile& file, const char* data, size_t size) {
  while (size > 0 && !file.failed) {
    const ssize_t put = write(file.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      file.failed = true;
      break;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
}

bool CloseOutput(OutputFile& file) {
  const bool closed = close(file.fd) == 0;
  file.fd = -1;
  return closed && !file.failed;
}

}  // namespace vantor
