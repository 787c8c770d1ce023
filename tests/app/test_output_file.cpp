// Where a result file's bytes go: a regular file through a temporary file
// beside it, renamed over the name when complete; a FIFO or a device
// directly; the paths that cannot be opened as before; and a file that fails
// or is abandoned leaves the result name as it was, with no temporary file.
// Results named *.gz are gzip members; a run interrupted by a signal leaves
// no temporary file and ends by that signal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "interrupt.h"
#include "messages.h"
#include "output_file.h"
#include "support/files.h"

using namespace vantor;
using namespace vantor::testing_support;
namespace fs = std::filesystem;

namespace {

const char kStale[] = "an earlier result\nof two lines\n";
const char kResult[] = "\"ID1\"\t\"ID2\"\n1\t2\n";
const mode_t kUmask = 022;

void Put(const std::string& path, mode_t mode) {
  std::ofstream(path) << kStale;
  chmod(path.c_str(), mode);
}

// What a folder holds, to the bytes, the modes and the link targets.
struct Entry {
  char type;
  std::string content;
  mode_t mode;
  bool operator==(const Entry& o) const {
    return type == o.type && content == o.content && mode == o.mode;
  }
};
using Snapshot = std::map<std::string, Entry>;

void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.type << " " << std::oct << e.mode << " \"" << e.content << "\"";
}

Snapshot Take(const std::string& dir) {
  Snapshot s;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    const std::string path = item.path().string();
    struct stat st;
    lstat(path.c_str(), &st);
    Entry e{'?', "", static_cast<mode_t>(st.st_mode & 07777)};
    if (S_ISREG(st.st_mode)) e = {'f', ReadFile(path), e.mode};
    if (S_ISDIR(st.st_mode)) e.type = 'd';
    if (S_ISFIFO(st.st_mode)) e.type = 'p';
    if (S_ISLNK(st.st_mode)) e = {'l', fs::read_symlink(item.path()).string(), 0};
    s[path.substr(dir.size() + 1)] = e;
  }
  return s;
}

// One way a result path can be; `make` builds it in the folder and returns
// the path to open. `at` is the file of the folder that the result becomes
// ("" when it goes elsewhere); `reader` is set for a FIFO.
struct Place {
  const char* name;
  std::string (*make)(const std::string& dir, int& reader);
  bool opens;
  bool viaTemporary;  // written beside `at` and renamed over it
  const char* at;
  mode_t mode;       // of `at` afterwards
  bool closes;       // CloseOutput's answer
  bool permissions;  // needs a user that access checks apply to (not root)
};

const Place kPlaces[] = {
    {"NewFile", [](const std::string& d, int&) { return d + "/out"; }, true, true, "out",
     0666 & ~kUmask, true, false},
    {"ExistingFileKeepsItsMode",
     [](const std::string& d, int&) { return Put(d + "/out", 0660), d + "/out"; }, true, true,
     "out", 0660, true, false},
    {"LinkToFileWritesTheTarget",
     [](const std::string& d, int&) {
       mkdir((d + "/sub").c_str(), 0755);
       Put(d + "/sub/target", 0640);
       symlink("sub/target", (d + "/link").c_str());
       return d + "/link";
     },
     true, true, "sub/target", 0640, true, false},
    {"DanglingLinkCreatesTheTarget",
     [](const std::string& d, int&) {
       symlink("new", (d + "/link").c_str());
       return d + "/link";
     },
     true, true, "new", 0666 & ~kUmask, true, false},
    {"FifoIsWrittenDirectly",
     [](const std::string& d, int& reader) {
       mkfifo((d + "/fifo").c_str(), 0600);
       reader = open((d + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
       return d + "/fifo";
     },
     true, false, "", 0, true, false},
    {"DevNullIsWrittenDirectly", [](const std::string&, int&) { return std::string("/dev/null"); },
     true, false, "", 0, true, false},
    {"DevFullFailsAtTheWrite", [](const std::string&, int&) { return std::string("/dev/full"); },
     true, false, "", 0, false, false},
    {"MissingFolder", [](const std::string& d, int&) { return d + "/missing/out"; }, false, false,
     "", 0, false, false},
    {"Directory",
     [](const std::string& d, int&) { return mkdir((d + "/sub").c_str(), 0755), d + "/sub"; },
     false, false, "", 0, false, false},
    {"MissingNameEndingInSlash", [](const std::string& d, int&) { return d + "/out/"; }, false,
     false, "", 0, false, false},
    {"ReadOnlyFile", [](const std::string& d, int&) { return Put(d + "/out", 0444), d + "/out"; },
     false, false, "", 0, false, true},
    {"NewFileInReadOnlyFolder",
     [](const std::string& d, int&) {
       mkdir((d + "/ro").c_str(), 0555);
       return d + "/ro/out";
     },
     false, false, "", 0, false, true},
    // nothing can be made beside it: written in place, as the plain open did
    {"WritableFileInReadOnlyFolderInPlace",
     [](const std::string& d, int&) {
       mkdir((d + "/ro").c_str(), 0755);
       Put(d + "/ro/out", 0644);
       chmod((d + "/ro").c_str(), 0555);
       return d + "/ro/out";
     },
     true, false, "ro/out", 0644, true, true},
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }
std::string PlaceName(const ::testing::TestParamInfo<Place>& info) { return info.param.name; }

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldUmask_ = umask(kUmask);
    dir_ = TempPath("output_file");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
    for (const auto& item : fs::recursive_directory_iterator(dir_))
      if (item.is_directory() && !item.is_symlink()) chmod(item.path().c_str(), 0755);
    fs::remove_all(dir_);
    umask(oldUmask_);
  }
  // The place made; skips the permission cases under root, whom access
  // checks let write anything.
  bool Make(const Place& place) {
    if (place.permissions && geteuid() == 0) return false;
    path_ = place.make(dir_, reader_);
    return true;
  }

  mode_t oldUmask_ = 0;
  std::string dir_;
  std::string path_;
  int reader_ = -1;
};

class WhereItGoes : public OutputFileTest, public ::testing::WithParamInterface<Place> {};

TEST_P(WhereItGoes, ResultAppearsWholeUnderItsName) {
  const Place& place = GetParam();
  if (!Make(place)) GTEST_SKIP() << "access checks pass for root";
  const Snapshot before = Take(dir_);
  OutputFile file;
  ASSERT_EQ(OpenOutput(path_.c_str(), file), place.opens);
  if (!place.opens) {
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(Take(dir_), before);
    return;
  }
  EXPECT_EQ(file.temporary.empty(), !place.viaTemporary);
  ReserveOutput(file, sizeof kResult);
  WriteOutput(file, kResult, sizeof kResult - 1);
  if (place.viaTemporary) {
    // while written, the name holds what it held; the data sits beside the target
    Snapshot writing = Take(dir_);
    const std::string prefix = std::string(place.at) + ".incomplete-";
    const auto temporary = writing.lower_bound(prefix);
    ASSERT_NE(temporary, writing.end());
    EXPECT_EQ(temporary->first.compare(0, prefix.size(), prefix), 0) << temporary->first;
    EXPECT_EQ(temporary->first.size(), prefix.size() + 6);
    EXPECT_EQ(temporary->second.content, kResult);
    writing.erase(temporary);
    EXPECT_EQ(writing, before);
  }
  EXPECT_EQ(CloseOutput(file), place.closes);
  Snapshot expected = before;
  if (*place.at != '\0') expected[place.at] = Entry{'f', kResult, place.mode};
  EXPECT_EQ(Take(dir_), expected);
  if (reader_ >= 0) {
    char got[sizeof kResult] = {};
    EXPECT_EQ(read(reader_, got, sizeof got), static_cast<ssize_t>(sizeof kResult - 1));
    EXPECT_STREQ(got, kResult);
  }
}

INSTANTIATE_TEST_SUITE_P(OutputFile, WhereItGoes, ::testing::ValuesIn(kPlaces), PlaceName);

// The ways a file can end without becoming the result.
enum class End { kWriteFailed, kClosedUnderneath, kAbandoned, kDestroyed };

class FailedFile : public OutputFileTest,
                   public ::testing::WithParamInterface<std::tuple<Place, End>> {};

TEST_P(FailedFile, LeavesTheNameAsItWasAndNoTemporary) {
  const Place& place = std::get<0>(GetParam());
  const End end = std::get<1>(GetParam());
  ASSERT_TRUE(Make(place));
  const Snapshot before = Take(dir_);
  {
    OutputFile file;
    ASSERT_TRUE(OpenOutput(path_.c_str(), file));
    WriteOutput(file, kResult, sizeof kResult - 1);
    switch (end) {
      case End::kWriteFailed:
        file.failed = true;
        EXPECT_FALSE(CloseOutput(file));
        break;
      case End::kClosedUnderneath:
        close(file.fd);
        EXPECT_FALSE(CloseOutput(file));
        break;
      case End::kAbandoned:
        AbandonOutput(file);
        break;
      case End::kDestroyed:
        break;
    }
  }
  EXPECT_EQ(Take(dir_), before);
}

const Place kReplacedPlaces[] = {kPlaces[0], kPlaces[1], kPlaces[2]};

std::string FailedName(const ::testing::TestParamInfo<std::tuple<Place, End>>& info) {
  static const char* const kEnds[] = {"WriteFailed", "ClosedUnderneath", "Abandoned", "Destroyed"};
  return std::string(std::get<0>(info.param).name) + "_" +
         kEnds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(OutputFile, FailedFile,
                         ::testing::Combine(::testing::ValuesIn(kReplacedPlaces),
                                            ::testing::Values(End::kWriteFailed,
                                                              End::kClosedUnderneath,
                                                              End::kAbandoned, End::kDestroyed)),
                         FailedName);

}  // namespace

// ---------------------------------------------------------------- gzip members

namespace {

// Every member of a gzip stream, decompressed one after another.
std::string Gunzip(const std::string& packed) {
  std::string out;
  z_stream z = {};
  if (inflateInit2(&z, 16 + 15) != Z_OK) return "(no zlib)";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  char buffer[1 << 16];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_STREAM_END && z.avail_in == 0) break;
    if (status == Z_STREAM_END) {
      inflateReset(&z);
    } else if (status != Z_OK) {
      ADD_FAILURE() << "zlib says " << status << " after " << out.size() << " bytes";
      break;
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace

TEST(GzipMemberTest, MembersOneAfterAnotherAreOneGzipFileOfTheirTexts) {
  std::string matrix;  // 3 MB of cells, as a matrix file holds them
  for (int k = 0; matrix.size() < (3u << 20); ++k) matrix += (k % 7 == 6) ? "   12\n" : "    0\t";
  std::string noise(100000, '\0');
  uint32_t state = 1;
  for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  const std::string texts[] = {"", "\"ID1\"\t\"ID2\"\n", matrix, noise, ""};
  std::string packed, plain;
  for (const std::string& text : texts) {
    const size_t before = packed.size();
    ASSERT_TRUE(AppendGzipMember(text.data(), text.size(), packed));
    EXPECT_EQ(packed.substr(before, 2), "\x1f\x8b");
    EXPECT_LE(packed.size() - before, GzipMemberBound(text.size()));
    plain += text;
  }
  EXPECT_LT(packed.size(), matrix.size() / 5);  // the cells shrink
  EXPECT_TRUE(Gunzip(packed) == plain);
}

TEST(GzipMemberTest, NamesEndingInGzAreCompressed) {
  for (const char* name : {"x.mi.gz", "dir/x.ce.gz", ".gz", "x.flt.gz"})
    EXPECT_TRUE(GzipName(name)) << name;
  for (const char* name : {"x.mi", "x.gzip", "x.GZ", "gz", "x.gz/", ""})
    EXPECT_FALSE(GzipName(name)) << name;
}

TEST_F(OutputFileTest, AGzipNameIsMarkedForMembers) {
  for (const std::string name : {"out.mi.gz", "out.mi"}) {
    OutputFile file;
    ASSERT_TRUE(OpenOutput((dir_ + "/" + name).c_str(), file));
    EXPECT_EQ(file.gzip, GzipName(name.c_str()));
    AbandonOutput(file);
  }
}

// ---------------------------------------------------------------- interruption

namespace {

// In the child process of a death test: the handlers, the results
// `complete` written whole, `writing` (if any) part-way, then `signal`.
void WriteThenRaise(const std::vector<std::string>& complete, const std::string& writing,
                    int signal) {
  SetProgramName("prog");
  InstallInterruptHandlers();
  for (const std::string& path : complete) {
    OutputFile file;
    if (!OpenOutput(path.c_str(), file)) std::exit(1);
    WriteOutput(file, kResult, sizeof kResult - 1);
    if (!CloseOutput(file)) std::exit(1);
  }
  OutputFile file;
  if (!writing.empty()) {
    if (!OpenOutput(writing.c_str(), file)) std::exit(1);
    WriteOutput(file, kResult, sizeof kResult - 1);
  }
  raise(signal);
  std::exit(2);  // the signal ends the process before this
}

}  // namespace

TEST_F(OutputFileTest, InterruptionRemovesTheTemporaryAndEndsByTheSignal) {
  Put(dir_ + "/earlier", 0644);
  const Snapshot before = Take(dir_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // a new result, one over an earlier result, one written directly: its
    // reader has had part of it
    for (const std::string& path : {dir_ + "/fresh", dir_ + "/earlier", std::string("/dev/null")}) {
      EXPECT_EXIT(WriteThenRaise({}, path, signal), ::testing::KilledBySignal(signal),
                  path == "/dev/null"
                      ? "^prog: interrupted; '/dev/null' cut short, no other result\n$"
                      : "^prog: interrupted; no result written\n$")
          << path;
      EXPECT_EQ(Take(dir_), before) << path << ", signal " << signal;
    }
  }
}

TEST_F(OutputFileTest, InterruptionNamesTheResultsWrittenAndNot) {
  const std::string a = dir_ + "/a.ce", b = dir_ + "/b.flt";
  EXPECT_EXIT(WriteThenRaise({a}, b, SIGTERM), ::testing::KilledBySignal(SIGTERM),
              "^prog: interrupted; '" + a + "' written, '" + b + "' not\n$");
  Snapshot expected;
  expected["a.ce"] = Entry{'f', kResult, 0666 & ~kUmask};
  EXPECT_EQ(Take(dir_), expected);
  EXPECT_EXIT(WriteThenRaise({a, b}, "", SIGINT), ::testing::KilledBySignal(SIGINT),
              "^prog: interrupted; '" + a + "', '" + b + "' written, no other result\n$");
  expected["b.flt"] = expected["a.ce"];
  EXPECT_EQ(Take(dir_), expected);
}

TEST(InterruptHandlersTest, ASignalIgnoredAtTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        InstallInterruptHandlers();
        raise(SIGHUP);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "^$");
}

// ---------------------------------------------------------------- why a file failed

// The first failure of a file names its path and the system's reason.
TEST_F(OutputFileTest, AFailureNamesThePathAndTheReason) {
  mkdir((dir_ + "/sub").c_str(), 0755);
  const struct {
    std::string path;
    bool opens;
    const char* failure;
  } kCases[] = {
      {dir_ + "/missing/out", false, "cannot create '@': No such file or directory"},
      {dir_ + "/sub", false, "cannot open '@' for writing: Is a directory"},
      {"/dev/full", true, "cannot write '@': No space left on device"},
  };
  for (const auto& c : kCases) {
    std::string expected = c.failure;
    expected.replace(expected.find('@'), 1, c.path);
    OutputFile file;
    ASSERT_EQ(OpenOutput(c.path.c_str(), file), c.opens) << c.path;
    if (c.opens) {
      WriteOutput(file, kResult, sizeof kResult - 1);
      WriteOutput(file, kResult, sizeof kResult - 1);  // the first failure is the one told
      EXPECT_FALSE(CloseOutput(file));
    }
    EXPECT_EQ(file.failure, expected);
  }
}

TEST_F(OutputFileTest, CountsTheBytesWritten) {
  OutputFile file;
  ASSERT_TRUE(OpenOutput((dir_ + "/out").c_str(), file));
  EXPECT_TRUE(ReserveOutput(file, 2 * (sizeof kResult - 1)));
  WriteOutput(file, kResult, sizeof kResult - 1);
  WriteOutput(file, kResult, 3);
  EXPECT_TRUE(CloseOutput(file));
  EXPECT_EQ(file.written, sizeof kResult - 1 + 3);
  EXPECT_EQ(file.failure, "");
  EXPECT_EQ(ReadFile(dir_ + "/out"), kResult + std::string(kResult, 3));
}

// ---------------------------------------------------------------- long names

namespace {

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// A name too long to take ".incomplete-XXXXXX" is written under a short
// hidden name beside it: whole or not at all, like any other.
TEST_F(OutputFileTest, ALongNameIsWrittenWholeUnderAShortTemporary) {
  for (const size_t length : {237, 238, 255}) {  // 237 + 18 is NAME_MAX
    const std::string name(length, 'r');
    const std::string path = dir_ + "/" + name;
    Put(path, 0640);
    const Snapshot before = Take(dir_);
    OutputFile file;
    ASSERT_TRUE(OpenOutput(path.c_str(), file)) << length;
    const std::string temporary = BaseName(file.temporary);
    if (length <= 237)
      EXPECT_EQ(temporary.substr(0, length + 12), name + ".incomplete-") << length;
    else
      EXPECT_EQ(temporary.substr(0, 8) + std::to_string(temporary.size()), ".vantor-14") << length;
    WriteOutput(file, kResult, sizeof kResult - 1);
    Snapshot writing = Take(dir_);
    EXPECT_EQ(writing[temporary].content, kResult);
    writing.erase(temporary);
    EXPECT_EQ(writing, before) << length;  // the earlier result stays whole meanwhile
    EXPECT_TRUE(CloseOutput(file));
    Snapshot expected = before;
    expected[name] = Entry{'f', kResult, 0640};
    EXPECT_EQ(Take(dir_), expected) << length;
    fs::remove(path);
  }
}

TEST_F(OutputFileTest, ALongNameInterruptedLeavesTheEarlierResult) {
  const std::string path = dir_ + "/" + std::string(255, 'r');
  Put(path, 0644);
  const Snapshot before = Take(dir_);
  EXPECT_EXIT(WriteThenRaise({}, path, SIGTERM), ::testing::KilledBySignal(SIGTERM),
              "^prog: interrupted; no result written\n$");
  EXPECT_EQ(Take(dir_), before);
}

namespace {

int OpenDescriptors() {
  int count = 0;
  for (const auto& item : fs::directory_iterator("/proc/self/fd")) count += item.exists() ? 1 : 0;
  return count;
}

}  // namespace

// A path so near PATH_MAX that not even a short name fits beside it: the
// temporary is reached through a descriptor of its folder, and the result
// is still written whole or not at all.
TEST_F(OutputFileTest, APathNearItsLimitIsWrittenWhole) {
  std::string folder = dir_;
  while (folder.size() < 4088) {
    folder += "/" + std::string(std::min<size_t>(200, 4088 - folder.size() - 1), 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  const std::string path = folder + "/o";  // 4090 bytes of the 4095 a path may have
  const auto names = [&folder] {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(folder)) out.push_back(BaseName(item.path()));
    return out;
  };
  const int descriptors = OpenDescriptors();
  for (const bool exists : {false, true}) {
    if (exists) Put(path, 0640);
    OutputFile file;
    ASSERT_TRUE(OpenOutput(path.c_str(), file));
    EXPECT_NE(file.temporary, "");
    WriteOutput(file, kResult, sizeof kResult - 1);
    EXPECT_EQ(ReadFile(path), exists ? kStale : "");
    EXPECT_EQ(names().size(), exists ? 2u : 1u);
    EXPECT_TRUE(CloseOutput(file));
    EXPECT_EQ(ReadFile(path), kResult);
    EXPECT_EQ(names(), std::vector<std::string>{"o"});
    fs::remove(path);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  Put(path, 0644);
  EXPECT_EXIT(WriteThenRaise({}, path, SIGINT), ::testing::KilledBySignal(SIGINT),
              "^prog: interrupted; no result written\n$");
  EXPECT_EQ(ReadFile(path), kStale);
  EXPECT_EQ(names(), std::vector<std::string>{"o"});
}

// A file whose folder takes no new name is written in place: an interruption
// names it as cut short, never as not written.
TEST_F(OutputFileTest, AResultWrittenInPlaceIsToldCutShort) {
  const std::string folder = dir_ + "/fixed", path = folder + "/out";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Put(path, 0644);
  // root creates files in any folder it may not write: an immutable one then
  int flags = 0;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const bool immutable = geteuid() == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) chmod(folder.c_str(), 0555);
  const auto unfix = [&] {
    flags &= ~FS_IMMUTABLE_FL;
    if (immutable) ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
  };
  if (geteuid() == 0 && !immutable) {
    unfix();
    GTEST_SKIP() << "root, and no immutable folder on " << dir_;
  }
  {
    OutputFile file;
    EXPECT_TRUE(OpenOutput(path.c_str(), file));
    EXPECT_EQ(file.temporary, "");
    AbandonOutput(file);
  }
  EXPECT_EXIT(WriteThenRaise({}, path, SIGINT), ::testing::KilledBySignal(SIGINT),
              ::testing::Eq("prog: interrupted; '" + path + "' cut short, no other result\n"));
  unfix();
  EXPECT_EQ(ReadFile(path), kResult);
}

// ---------------------------------------------------------------- what a replaced file keeps

namespace {

const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

// A POSIX ACL as the kernel keeps it in its attribute: version 2, then per
// entry a 16-bit tag and permissions and a 32-bit id, little-endian.
enum AclTag : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };
struct AclEntry {
  AclTag tag;
  uint16_t perm;
  uint32_t id;
};
const uint32_t kNoId = 0xffffffffu;

std::string Acl(std::initializer_list<AclEntry> entries) {
  std::string out;
  const auto put = [&out](uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

// A user (12345) beside the owner may write; the group only reads.
const std::string kNamedUserAcl = Acl({{kUserObj, 6, kNoId},
                                       {kUser, 6, 12345},
                                       {kGroupObj, 4, kNoId},
                                       {kMask, 6, kNoId},
                                       {kOther, 0, kNoId}});

// Every extended attribute of `path`, ACLs among them, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t got = lgetxattr(path.c_str(), names + at, value, sizeof value);
    out[names + at] = got < 0 ? "(unreadable)" : std::string(value, static_cast<size_t>(got));
  }
  return out;
}

bool Set(const std::string& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::string Replaced(const std::string& path) {
  OutputFile file;
  if (!OpenOutput(path.c_str(), file)) return "cannot open";
  if (file.temporary.empty()) return "written in place";
  WriteOutput(file, kResult, sizeof kResult - 1);
  return CloseOutput(file) ? "" : file.failure;
}

}  // namespace

TEST_F(OutputFileTest, AReplacedFileKeepsItsAclAndAttributes) {
  const std::string path = dir_ + "/out";
  Put(path, 0640);
  const bool acl = Set(path, kAccessAcl, kNamedUserAcl);
  const bool user = Set(path, "user.origin", "lab 3, run 12");
  if (!acl && !user)
    GTEST_SKIP() << "no extended attributes on " << dir_ << ": " << strerror(errno);
  struct stat was, now;
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  const auto attributes = Attributes(path);
  ASSERT_EQ(Replaced(path), "");
  EXPECT_EQ(ReadFile(path), kResult);
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino);  // a new file took the name
  // the group bits are the ACL's mask: the group still only reads
  EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
  EXPECT_EQ(Attributes(path), attributes);
  if (!acl) std::cout << "no ACL on " << dir_ << ": only a user attribute checked\n";
  if (!user) std::cout << "no user attributes on " << dir_ << ": only the ACL checked\n";
}

// A folder's default ACL gives new files an ACL: the file replaced had none,
// so the one that takes its name has none either.
TEST_F(OutputFileTest, AReplacedFileTakesNoAclItHadNot) {
  const std::string folder = dir_ + "/shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  if (!Set(folder, kDefaultAcl, kNamedUserAcl)) GTEST_SKIP() << "no ACLs on " << dir_;
  const std::string path = folder + "/out";
  Put(path, 0660);
  ASSERT_EQ(removexattr(path.c_str(), kAccessAcl), 0);
  ASSERT_EQ(Replaced(path), "");
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0660u);
  EXPECT_EQ(Attributes(path).count(kAccessAcl), 0u);
}

// Root may give the new file the old one's owner and group; another user
// may give it a group it belongs to.
TEST_F(OutputFileTest, AReplacedFileKeepsItsOwnerAndGroup) {
  const std::string path = dir_ + "/out";
  Put(path, 0640);
  uid_t owner = geteuid();
  gid_t group = getegid();
  if (geteuid() == 0) {
    owner = 65534;
    group = 65534;
  } else {
    gid_t groups[64];
    const int count = getgroups(64, groups);
    for (int k = 0; k < count && group == getegid(); ++k) group = groups[k];
    if (group == getegid()) GTEST_SKIP() << "not root, and in no other group";
  }
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(Replaced(path), "");
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, owner);
  EXPECT_EQ(now.st_gid, group);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
}

// Another user who may write a file but not give the new one its group:
// the group that the new file has instead gets no access.
TEST_F(OutputFileTest, AGroupThatCannotBeKeptGetsNoAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  const std::string folder = dir_ + "/open", path = folder + "/out";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  Put(path, 0666);
  ASSERT_EQ(chown(path.c_str(), 0, 100), 0);
  EXPECT_EXIT(
      {
        // a user in no group but its own
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
          std::exit(3);
        std::exit(Replaced(path).empty() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat now;
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  EXPECT_EQ(ReadFile(path), kResult);
  EXPECT_EQ(now.st_gid, 65534u);
  EXPECT_EQ(now.st_mode & 07777, 0606u);
}

// ---------------------------------------------------------------- names on standard error

namespace {

// Names that would split a line or drive a terminal, and how they are shown.
const struct {
  const char* name;
  const char* shown;
} kOddNames[] = {
    {"new\nline", "new\\x0aline"},
    {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
    {"caf\xe9", "caf\\xe9"},  // Latin-1: no UTF-8
    {"caf\xc3\xa9", "caf\xc3\xa9"},
};

}  // namespace

TEST_F(OutputFileTest, AFailureShowsAnOddNameEscaped) {
  for (const auto& odd : kOddNames) {
    const std::string folder = dir_ + "/" + odd.name;
    const std::string link = folder + ".full";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    const struct {
      std::string path;
      std::string failure;
    } kCases[] = {
        {folder + "/missing/out",
         "cannot create '" + dir_ + "/" + odd.shown + "/missing/out': No such file or directory"},
        {folder, "cannot open '" + dir_ + "/" + odd.shown + "' for writing: Is a directory"},
        {link, "cannot write '" + dir_ + "/" + odd.shown + ".full': No space left on device"},
    };
    for (const auto& c : kCases) {
      OutputFile file;
      if (OpenOutput(c.path.c_str(), file)) {
        WriteOutput(file, kResult, sizeof kResult - 1);
        EXPECT_FALSE(CloseOutput(file));
      }
      EXPECT_EQ(file.failure, c.failure);
    }
  }
}

TEST_F(OutputFileTest, InterruptionShowsOddNamesEscaped) {
  const std::string a = dir_ + "/a\x1b]0;owned\x07.ce", b = dir_ + "/b\n.flt";
  EXPECT_EXIT(WriteThenRaise({a}, b, SIGTERM), ::testing::KilledBySignal(SIGTERM),
              ::testing::Eq("prog: interrupted; '" + dir_ + "/a\\x1b]0;owned\\x07.ce' written, '" +
                            dir_ + "/b\\x0a.flt' not\n"));
}
