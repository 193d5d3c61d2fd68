// One fit at a time per process, under the thread sanitizer too: a second fit started from
// another thread while the first runs waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fit_test_support.h"
#include "model/fit.h"

namespace tessavar::model {
namespace {

// The engine is one per process: a second fit started while the first runs waits for it, and
// both end with their own results. Every log line takes a number: all of the second's follow
// all of the first's.
TEST(Fit, ASecondCallWaitsUntilTheFirstHasReturned) {
  const FitData data = table();
  std::atomic<int> sequence{0}, lastOfFirst{-1}, firstOfSecond{-1};
  std::atomic<bool> secondStarted{false};
  std::thread second;
  FitOptions first = tiny();
  first.log = [&](const std::string&) {
    lastOfFirst = sequence++;
    if (!secondStarted.exchange(true)) {
      second = std::thread([&] {
        FitOptions options = tiny();
        options.log = [&](const std::string&) {
          const int n = sequence++;
          int unset = -1;
          firstOfSecond.compare_exchange_strong(unset, n);
        };
        EXPECT_GT(fitTable(data, options).stages, 0);
      });
    }
  };
  const FitResult result = fitTable(data, first);
  ASSERT_TRUE(secondStarted);
  second.join();
  EXPECT_GT(result.stages, 0);
  ASSERT_GE(firstOfSecond.load(), 0);
  EXPECT_GT(firstOfSecond.load(), lastOfFirst.load());
}

}  // namespace
}  // namespace tessavar::model
