// The error module's handler chain and its one-report-per-run rule.
#include "error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace mapup6;

// Raises errors through _ThrowError and watches which of them reach the installed handler. The
// handlers count their calls in a shared counter, and Retry also keeps the error it was given. The
// handler and the raised state outlive a single test, so the fixture re-arms reporting before and
// after each one and puts DefaultHandler back.
int calls = 0;
Error lastError("", 0, "", 0);

ErrorResult Retry(const Error& e) {
  ++calls;
  lastError = e;
  return ER_RETRY;
}

// Returns the same value as a suppressed raise, so only the counter tells the two apart.
ErrorResult Ignore(const Error&) {
  ++calls;
  return ER_IGNORE;
}

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    errRearm();
  }
  void TearDown() override {
    errSetHandler(DefaultHandler);
    errRearm();
  }
};

TEST_F(ErrorTest, SetHandlerReturnsTheHandlerItReplaces) {
  // Holds only while each earlier test has left DefaultHandler installed, which TearDown sees to.
  EXPECT_EQ(errSetHandler(Retry), &DefaultHandler);
  EXPECT_EQ(errSetHandler(Ignore), &Retry);
  EXPECT_EQ(errSetHandler(DefaultHandler), &Ignore);
}

TEST_F(ErrorTest, OnlyTheFirstRaiseOfARunReachesAHandler) {
  errSetHandler(Retry);
  EXPECT_FALSE(errWasRaised());
  EXPECT_EQ(_ThrowError("src\\iob", 14, "Read buffer overflow", ES_WARNING), ER_RETRY);
  EXPECT_TRUE(errWasRaised());
  EXPECT_EQ(std::string(lastError.module), "src\\iob");
  EXPECT_EQ(lastError.line, 14);
  EXPECT_EQ(std::string(lastError.description), "Read buffer overflow");
  EXPECT_EQ(lastError.severity, ES_WARNING);
  EXPECT_EQ(lastError.flags, EF_NONE);

  EXPECT_EQ(_ThrowError("src\\mapup6", 394, "unable to open MAP file", ES_ERROR), ER_IGNORE);
  errSetHandler(Ignore);  // a new handler does not re-open the report either
  EXPECT_EQ(_ThrowError("src\\mapup6", 688, "Error reading map file", ES_ERROR), ER_IGNORE);
  // Both handlers share the counter, so 1 also proves that Ignore was not called.
  EXPECT_EQ(calls, 1);
}

TEST_F(ErrorTest, ANullHandlerIsNeverCalled) {
  errSetHandler(nullptr);
  EXPECT_EQ(_ThrowError("src\\iob", 26, "Write buffer overflow", ES_ERROR), ER_IGNORE);
}

int preludes = 0;

void CountPrelude() {
  ++preludes;
}

TEST_F(ErrorTest, ARaiseWhileErrorsAreHeldReachesNeitherHandlerNorPrelude) {
  errSetHandler(Retry);
  errSetPrelude(CountPrelude);
  preludes = 0;
  {
    // Declared before the hold, so that it outlives it; the hold ends with this block, and the
    // next raise is reported normally.
    HeldError held;
    const ErrorHold hold(held);
    EXPECT_EQ(_ThrowError("src\\iob", 14, "Read buffer overflow", ES_ERROR), ER_IGNORE);
    EXPECT_EQ(_ThrowError("src\\mapup6", 700, "map has more than 1024 sectors", ES_ERROR),
              ER_IGNORE);
    EXPECT_STREQ(held.module, "src\\iob");  // the first raise is the one kept
    EXPECT_EQ(held.site.line, 14);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(preludes, 0);
  EXPECT_FALSE(errWasRaised());  // the run's own report is still to come
  EXPECT_EQ(_ThrowError("src\\mapup6", 400, "not enough memory for MAP file", ES_ERROR), ER_RETRY);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(preludes, 1);
  EXPECT_EQ(lastError.line, 400);
  // TearDown does not clear the prelude, so it must be removed here.
  errSetPrelude(nullptr);
}

TEST_F(ErrorTest, TheRecordIsPackedAroundItsFlagsByte) {
  EXPECT_EQ(offsetof(Error, subCode), offsetof(Error, flags) + 1);
}

}  // namespace
