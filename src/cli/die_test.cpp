#include "cli/die.h"

#include <new>
#include <thread>

#include <gtest/gtest.h>

namespace qil {
namespace {

[[noreturn]] void failAllocation() {
  throw std::bad_alloc();
}

// As in a library function that cannot pass an exception on.
void failAllocationWhereNothingCatches() noexcept {
  failAllocation();
}

TEST(OutOfMemoryDeathTest, AnUnhandledFailedAllocationEndsWithAMessage) {
  EXPECT_EXIT(
      {
        endOnOutOfMemory();
        failAllocationWhereNothingCatches();
      },
      ::testing::ExitedWithCode(1), "qil: out of memory");
  // On another thread too, where nothing at all would catch it.
  EXPECT_EXIT(
      {
        endOnOutOfMemory();
        std::thread([] { failAllocation(); }).join();
      },
      ::testing::ExitedWithCode(1), "qil: out of memory");
}

}  // namespace
}  // namespace qil
