/*
 * Checks that core::run_on_own_thread runs work on a separate thread with the given name and
 * stack, and that its error tells work that threw apart from a thread that was not created. The
 * work writes to the test's locals by reference and the test reads them right after the call, so
 * the call must not return before the work ends.
 */
#include "core/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace {

TEST(RunOnOwnThread, RunsOnANamedThreadWithTheStackAskedFor) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t stack = 0;
  // Linux thread names hold 15 characters and a NUL, so the 22-character name is expected back cut
  // to 15.
  char name[16] = {};
  pthread_t caller = pthread_self();
  bool other_thread = false;
  auto ran = core::run_on_own_thread("app-config-thread-long", kStack, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, kStack);
  EXPECT_STREQ(name, "app-config-thre");
}

TEST(RunOnOwnThread, ReportsWorkThatFailsAndAThreadThatCannotBeMade) {
  auto failed = core::run_on_own_thread("t", 1 << 20, [] { throw std::runtime_error("no table"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, core::ThreadFailure::Kind::work_failed);
  EXPECT_EQ(failed.error().message, "no table");

  bool ran = false;
  auto refused = core::run_on_own_thread("t", 1, [&ran] { ran = true; });  // below any minimum
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::ThreadFailure::Kind::not_created);
  EXPECT_FALSE(ran);
}

}  // namespace
