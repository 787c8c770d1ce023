// Where a result file's bytes go: a regular file through a temporary file
// beside it, renamed over the name when complete; a FIFO or a device
// directly; the paths that cannot be opened as before; and a file that fails
// or is abandoned leaves the result name as it was, with no temporary file.
// Results named *.gz are gzip members; a run interrupted by a signal leaves
// no temporary file and ends by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // a new result, one over an earlier result, one written directly
    for (const std::string& path : {dir_ + "/fresh", dir_ + "/earlier", std::string("/dev/null")}) {
      EXPECT_EXIT(WriteThenRaise({}, path, signal), ::testing::KilledBySignal(signal),
                  "^prog: interrupted; no result written\n$")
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
