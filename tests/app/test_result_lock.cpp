// The locks on result names: a name held by another process refuses a run,
// with that process's id; a holder killed with SIGKILL stops nobody; one
// file under two names is one lock; no lock file is left by a run that
// releases its locks or is interrupted; results that are no regular file
// take no lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "interrupt.h"
#include "messages.h"
#include "result_lock.h"
#include "support/files.h"

using namespace vantor;
using namespace vantor::testing_support;
namespace fs = std::filesystem;

namespace {

class ResultLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempPath("result_lock");
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    result_ = dir_ + "/x.ce";
    lockFile_ = dir_ + "/.x.ce.lock";
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // A child process that holds the lock of `result_` until it reads a byte
  // (then releases it and ends) or is killed.
  void StartHolder() {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(go[1]);
      ResultLocks locks;
      long holder = 0;
      const char taken = locks.Take(result_.c_str(), holder) ? 'y' : 'n';
      (void)!write(ready[1], &taken, 1);
      char byte;
      (void)!read(go[0], &byte, 1);
      locks.Release();
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    close(ready[0]);
    ASSERT_EQ(taken, 'y');
    go_ = go[1];
  }
  // Lets the holder release its lock and end.
  void EndHolder() {
    (void)!write(go_, "x", 1);
    close(go_);
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::string dir_, result_, lockFile_;
  pid_t child_ = -1;
  int go_ = -1;
};

TEST_F(ResultLockTest, ANameHeldByAnotherRunRefusesItWithItsProcess) {
  StartHolder();
  EXPECT_EQ(ReadFile(lockFile_), std::to_string(child_) + "\n");
  symlink("x.ce", (dir_ + "/link").c_str());
  // however the name is spelled
  for (const std::string& name : {result_, dir_ + "/./x.ce", dir_ + "/link"}) {
    ResultLocks mine;
    long holder = 0;
    EXPECT_FALSE(mine.Take(name.c_str(), holder)) << name;
    EXPECT_EQ(holder, child_) << name;
  }
  // other names are free
  ResultLocks other;
  long holder = 0;
  EXPECT_TRUE(other.Take((dir_ + "/y.ce").c_str(), holder));
  other.Release();
  const pid_t was = child_;
  EndHolder();
  EXPECT_FALSE(fs::exists(lockFile_)) << "left by process " << was;
  ResultLocks mine;
  EXPECT_TRUE(mine.Take(result_.c_str(), holder));
  EXPECT_EQ(ReadFile(lockFile_), std::to_string(getpid()) + "\n");
  mine.Release();
  EXPECT_FALSE(fs::exists(lockFile_));
}

TEST_F(ResultLockTest, AKilledHolderStopsNobody) {
  StartHolder();
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  ASSERT_TRUE(fs::exists(lockFile_));  // its file is left, but not its lock
  ResultLocks mine;
  long holder = 0;
  EXPECT_TRUE(mine.Take(result_.c_str(), holder));
  EXPECT_EQ(ReadFile(lockFile_), std::to_string(getpid()) + "\n");
  mine.Release();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ResultLockTest, OneFileUnderTwoNamesIsOneLockAndNoFileIsLeft) {
  symlink("x.ce", (dir_ + "/link").c_str());
  {
    ResultLocks locks;
    long holder = 0;
    for (const std::string& name : {result_, dir_ + "/link", dir_ + "/./x.ce", dir_ + "/x.flt"})
      EXPECT_TRUE(locks.Take(name.c_str(), holder)) << name;
    EXPECT_TRUE(fs::exists(lockFile_));
    EXPECT_TRUE(fs::exists(dir_ + "/.x.flt.lock"));
  }  // released by the destructor
  fs::remove(dir_ + "/link");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ResultLockTest, WhereTheLockFileIs) {
  mkdir((dir_ + "/sub").c_str(), 0755);
  symlink("sub/target", (dir_ + "/link").c_str());
  mkfifo((dir_ + "/fifo").c_str(), 0600);
  const struct {
    std::string result, lock;
  } kCases[] = {
      {"x.ce", ".x.ce.lock"},
      {"./x.ce", "./.x.ce.lock"},
      {dir_ + "/x.ce", dir_ + "/.x.ce.lock"},
      {dir_ + "/link", dir_ + "/sub/.target.lock"},  // beside the file its link leads to
      {dir_ + "/fifo", ""},
      {dir_ + "/sub", ""},
      {"/dev/null", ""},
      {"/dev/stdout", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(ResultLockPath(c.result.c_str()), c.lock) << c.result;
}

TEST_F(ResultLockTest, AnInterruptedRunLeavesNoLockFile) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          SetProgramName("prog");
          InstallInterruptHandlers();
          ResultLocks locks;
          long holder = 0;
          if (!locks.Take(result_.c_str(), holder)) std::exit(1);
          if (!fs::exists(lockFile_)) std::exit(2);
          raise(signal);
          std::exit(3);
        },
        ::testing::KilledBySignal(signal), "^prog: interrupted; no result written\n$");
    EXPECT_TRUE(fs::is_empty(dir_)) << "signal " << signal;
  }
}

}  // namespace
