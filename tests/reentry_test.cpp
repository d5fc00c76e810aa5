// The check that a routine keeping its buffers in statics is never entered again while it runs.
#include "reentry.h"

#include <gtest/gtest.h>

namespace {

int depth = 0;

// Enters itself `times` times over while its guard is held, as a callback could.
int Nested(int times) {
  MAPUP6_NOT_REENTERED();
  ++depth;
  return times > 1 ? Nested(times - 1) : depth;
}

TEST(ReentryTest, OneEntryAfterAnotherPassesAndANestedOneIsAFailedAssertion) {
  depth = 0;
  EXPECT_EQ(Nested(1), 1);
  EXPECT_EQ(Nested(1), 2);  // the guard let go when the first entry returned
  EXPECT_EXIT(Nested(2), testing::ExitedWithCode(1), "");
}

}  // namespace
