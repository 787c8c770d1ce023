// The programs' failure lines are the library's, which the packages raise.
#include <gtest/gtest.h>

#include <string>

#include "messages.h"
#include "vantor_messages.h"

using namespace vantor;

// The programs print the same lines, each ended.
TEST(ProgramFailureLinesTest, TheProgramsPrintTheLibrarysLines) {
  const char* const path = "in put.txt";
  ::testing::internal::CaptureStdout();
  PrintLoadFailure(path);
  PrintOutOfMemory(path);
  ReportWriteFailure(path);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), LoadFailureMessage(path) + "\n" +
                                                          OutOfMemoryMessage(path) + "\n" +
                                                          WriteFailureMessage(path) + "\n");
}
