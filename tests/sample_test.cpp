// The sample map that ships with the project is the generator's worked example.
#include <gtest/gtest.h>

#include "mapgen.h"
#include "support/testutil.h"

TEST(SampleTest, ShippedSampleIsTheGeneratorsOutput) {
  EXPECT_EQ(testutil::ReadBytes(SAMPLE_MAP), mapgen::WorkedExample().Image());
}
