// Calls that must end on one of the library's assertions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace testing_support {

struct AssertionCase {
  const char* label;
  void (*call)();
  const char* expression;  // regex of the asserted expression
};

// Each call aborts with the message of its assertion.
inline void ExpectAssertions(const std::vector<AssertionCase>& cases) {
  for (const AssertionCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DEATH(c.call(), std::string("Assertion `") + c.expression + "' failed");
  }
}

}  // namespace testing_support
}  // namespace vantor
