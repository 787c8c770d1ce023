// Inputs and a measure for the memory case of the big-table tests:
//   big_memory zeros PATH MIB         gzip members that inflate to MIB MiB of
//                                     zero bytes (a gzip bomb: 1 MB a GiB)
//   big_memory lines PATH MILLIONS    a gzip table: a header of one value
//                                     column, then MILLIONS million lines
//                                     "a\tb\t1", some 90 KB for ten million
//   big_memory peak KB_FILE PROGRAM [ARG...]
//                                     runs PROGRAM, writes its peak resident
//                                     size in KiB to KB_FILE and exits with
//                                     its status (128 + the signal that ended it)
// A member is deflated once and written as often as needed, so that a big
// input takes no longer to make than to write.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One gzip member of `text`, or an empty string on a zlib error.
std::string Gzip(const std::string& text) {
  z_stream z = {};
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// `head`, then `body` `times` times, each a member of its own.
int WriteMembers(const char* path, const std::string& head, const std::string& body,
                 unsigned long times) {
  const std::string first = head.empty() ? "" : Gzip(head);
  const std::string member = Gzip(body);
  FILE* out = std::fopen(path, "wb");
  bool ok = out != nullptr && member.size() > 0 && (head.empty() || first.size() > 0);
  if (ok) ok = std::fwrite(first.data(), 1, first.size(), out) == first.size();
  for (unsigned long i = 0; ok && i < times; ++i)
    ok = std::fwrite(member.data(), 1, member.size(), out) == member.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "big_memory: cannot write %s\n", path);
  return ok ? 0 : 1;
}

int Peak(const char* kbFile, char** command) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 1;
  FILE* out = std::fopen(kbFile, "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0)
    return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "zeros" || mode == "lines") && argc == 4) {
    const unsigned long n = std::strtoul(argv[3], nullptr, 10);
    if (mode == "zeros") return WriteMembers(argv[2], "", std::string(size_t(1) << 20, '\0'), n);
    std::string million;
    for (int i = 0; i < 1000000; ++i) million += "a\tb\t1\n";
    return WriteMembers(argv[2], "ID\tName\tS1\n", million, n);
  }
  if (mode == "peak" && argc >= 4) return Peak(argv[2], argv + 3);
  std::fprintf(stderr,
               "usage: big_memory zeros PATH MIB | lines PATH MILLIONS | "
               "peak KB_FILE PROGRAM [ARG...]\n");
  return 2;
}
