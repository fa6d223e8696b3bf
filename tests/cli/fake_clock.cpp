// Preloaded into the program by the clock tests: the realtime clock reads
// the whole seconds in ZZV_FAKE_CLOCK_SECONDS, so that a command runs at any
// instant; every other clock, and the realtime clock without the variable,
// read as they are.

#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

// The C library's declaration names its parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec* reading) noexcept {
  if (const char* seconds = std::getenv("ZZV_FAKE_CLOCK_SECONDS"); seconds != nullptr && clock == CLOCK_REALTIME) {
    reading->tv_sec = static_cast<time_t>(std::strtoll(seconds, nullptr, 10));
    reading->tv_nsec = 0;
    return 0;
  }
  using Clock = int (*)(clockid_t, timespec*);
  static const auto real = reinterpret_cast<Clock>(::dlsym(RTLD_NEXT, "clock_gettime"));
  return real(clock, reading);
}
