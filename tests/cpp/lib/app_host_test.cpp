// Start-up: the context thread, and the fatal paths ending with status 101.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>

#include "lib/app_host.hpp"

namespace qavo {
namespace {

// The two callbacks run on different threads: the factory on a separate one, the runner on the
// caller's. The factory leaves its findings in locals of the test, which are read after run_with
// has returned.
TEST(AppHost, ContextIsBuiltOnANamedThreadWithAnEightMegabyteStack) {
  size_t stack = 0;
  char name[32] = {};
  bool otherThread = false;
  const pthread_t mainThread = pthread_self();
  int ran = 0;
  const int status = run_with(
      [&] {
        pthread_attr_t attr;
        // Queries the running thread itself, so the size is what this thread was given, not a
        // process default.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        otherThread = !pthread_equal(pthread_self(), mainThread);
        return create_app_context();
      },
      [&](AppContext context) -> Result<int> {
        ++ran;
        EXPECT_EQ(context.mainWindow.label, "main");
        EXPECT_TRUE(pthread_equal(pthread_self(), mainThread));
        return 0;
      });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(otherThread);
  EXPECT_GE(stack, 8u * 1024u * 1024u);
  // The name has 15 characters, the longest Linux accepts for a thread once the terminating zero
  // is counted in its 16 bytes.
  EXPECT_STREQ(name, "gen-app-context");
}

TEST(AppHost, RunnerStatusIsTheExitStatus) {
  EXPECT_EQ(run_with([] { return create_app_context(); }, [](AppContext) -> Result<int> { return 7; }), 7);
}

// The inner status becomes the exit status, so a run_with that returned normally would end with
// something other than 101.
[[noreturn]] void start_with_failing_context() {
  std::exit(run_with([]() -> AppContext { throw std::runtime_error("configured version is broken"); },
                     [](AppContext) -> Result<int> {
                       // Must not be printed: the expected pattern is anchored at both ends, so
                       // this extra text on stderr would break the match.
                       std::fprintf(stderr, "host started\n");
                       return 0;
                     }));
}

// Here the failure is a returned error, not an exception, and it comes from the runner after the
// context was built.
[[noreturn]] void start_with_failing_host() {
  std::exit(run_with([] { return create_app_context(); },
                     [](AppContext) -> Result<int> { return fail("cannot open the display"); }));
}

TEST(AppHostDeathTest, FailingContextCreationExits101WithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // workers of other tests may exist
  EXPECT_EXIT(start_with_failing_context(), ::testing::ExitedWithCode(101),
              "^the generated context panicked during creation: configured version is broken\n$");
}

TEST(AppHostDeathTest, FailingHostExits101WithTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_with_failing_host(), ::testing::ExitedWithCode(101),
              "^error while running the application: cannot open the display\n$");
}

}  // namespace
}  // namespace qavo
