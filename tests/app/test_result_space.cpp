// The counts and sizes of the programs' messages, and the room a result
// needs: a file size limit, a file system too small (a tmpfs mounted in a
// user namespace, where the test may make one) and one that fits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "output_file.h"
#include "result_space.h"
#include "support/files.h"

using namespace vantor;
using namespace vantor::testing_support;
namespace fs = std::filesystem;

TEST(ResultSpaceTest, SizesInDecimalUnits) {
  const struct {
    uint64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0 bytes"},           {60, "60 bytes"},          {999, "999 bytes"},
      {1000, "1.0 kB"},         {1500, "1.5 kB"},          {9949, "9.9 kB"},
      {9950, "9.9 kB"},         {10000, "10 kB"},          {999499, "999 kB"},
      {999999, "1000 kB"},      {1000000, "1.0 MB"},       {24, "24 bytes"},
      {956334375, "956 MB"},    {2160000, "2.2 MB"},       {74000000000, "74 GB"},
      {1000000000000, "1.0 TB"}, {123456000000000, "123 TB"}, {5000000000000000, "5000 TB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecimalSize(c.bytes), c.text) << c.bytes;
}

TEST(ResultSpaceTest, CountsGroupedByThousands) {
  const struct {
    uint64_t count;
    const char* grouped;
    const char* links;
  } kCases[] = {
      {0, "0", "0 links"},
      {1, "1", "1 link"},
      {2, "2", "2 links"},
      {999, "999", "999 links"},
      {1000, "1,000", "1,000 links"},
      {11117, "11,117", "11,117 links"},
      {123456, "123,456", "123,456 links"},
      {1234567, "1,234,567", "1,234,567 links"},
      {18446744073709551615ull, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615 links"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GroupedCount(c.count), c.grouped);
    EXPECT_EQ(CountOf(c.count, "link"), c.links);
  }
}

namespace {

// Runs `check` in a child process; its text is the failure ("" passes), and
// status 77 in the child skips.
struct ChildOutcome {
  bool skipped;
  std::string failure;
};

ChildOutcome InChild(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string failure = check();
    (void)!write(fds[1], failure.data(), failure.size());
    _exit(failure == "skip" ? 77 : 0);
  }
  close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {true, ""};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "the child died: " + said};
  return {false, said};
}

// The child's files: a folder, removed afterwards by the parent.
class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempPath("room");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  bool Empty() const { return fs::is_empty(dir_); }
  std::string dir_;
};

// Opens `path`, reserves `bytes`; "" when the answer is `fits` and, when
// refused, the reason matches `refusal` and nothing is left in `dir`.
std::string Reserve(const std::string& dir, const std::string& path, uint64_t bytes, bool fits,
                    const std::string& refusal) {
  OutputFile file;
  if (!OpenOutput(path.c_str(), file)) return "cannot open " + path;
  const bool reserved = ReserveOutput(file, bytes);
  if (reserved != fits) return "reserved " + std::to_string(bytes) + ": " + file.failure;
  if (fits) {
    const std::string data(bytes, 'x');
    WriteOutput(file, data.data(), data.size());
    if (!CloseOutput(file)) return "the file that fits failed: " + file.failure;
    return "";
  }
  if (!std::regex_match(file.failure, std::regex(refusal))) return "said: " + file.failure;
  if (!file.failed) return "not marked failed";
  AbandonOutput(file);
  if (!fs::is_empty(dir)) return "a file was left";
  return "";
}

// A regular expression for `text` as it stands.
std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// In a child: files of at most `bytes`, a write beyond failing with EFBIG
// as a shell's trap '' XFSZ leaves it; false where no limit can be set.
bool LimitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace

TEST_F(RoomTest, AFileSizeLimitBelowTheResultRefusesIt) {
  const std::string path = dir_ + "/out.mi";
  const ChildOutcome got = InChild([&] {
    if (!LimitFileSize(204800)) return std::string("skip");
    std::string failure =
        Reserve(dir_, path, 2160000, false,
                Literal("'" + path + "' needs 2.2 MB but the file size limit is 205 kB"));
    if (failure.empty()) failure = Reserve(dir_, path, 204800, true, "");
    return failure;
  });
  if (got.skipped) GTEST_SKIP() << "no file size limit can be set";
  EXPECT_EQ(got.failure, "");
  EXPECT_EQ(fs::file_size(path), 204800u);
}

TEST_F(RoomTest, ARefusalShowsAnOddNameEscaped) {
  const std::string path = dir_ + "/out\n\x1b[2J.mi";
  const ChildOutcome got = InChild([&] {
    if (!LimitFileSize(204800)) return std::string("skip");
    return Reserve(dir_, path, 2160000, false,
                   Literal("'" + dir_ + "/out\\x0a\\x1b[2J.mi' needs 2.2 MB but the file " +
                           "size limit is 205 kB"));
  });
  if (got.skipped) GTEST_SKIP() << "no file size limit can be set";
  EXPECT_EQ(got.failure, "");
}

TEST_F(RoomTest, AFileSystemTooSmallRefusesTheResult) {
  const std::string small = dir_ + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  const std::string path = small + "/out.mi";
  const ChildOutcome got = InChild([&] {
    // a tmpfs of 64 KiB in a mount namespace of our own: as root, or as the
    // root of a user namespace of our own where the kernel allows one
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("skip");
      const auto put = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY);
        const bool ok = fd >= 0 && write(fd, text.data(), text.size()) ==
                                       static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        return ok;
      };
      put("/proc/self/setgroups", "deny");
      if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("skip");
    } else if (unshare(CLONE_NEWNS) != 0) {
      return std::string("skip");
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("skip");
    std::string failure =
        Reserve(small, path, 1000000, false,
                Literal("'" + path + "' needs 1.0 MB but its file system has ") +
                    "[0-9.]+ kB free");
    if (failure.empty()) failure = Reserve(small, path, 16384, true, "");
    umount(small.c_str());
    return failure;
  });
  if (got.skipped) GTEST_SKIP() << "no tmpfs can be mounted here (no user namespaces, not root)";
  EXPECT_EQ(got.failure, "");
  EXPECT_TRUE(Empty() || fs::is_empty(small));  // the tmpfs went with the namespace
}
