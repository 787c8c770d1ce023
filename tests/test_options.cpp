#include <gtest/gtest.h>
#include "options.h"
TEST(Smoke, Builds) { SUCCEED(); }
