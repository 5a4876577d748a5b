// Preloaded into the program by the tests (LD_PRELOAD) to set its clock off by the seconds in
// VORANDEL_CLOCK_SHIFT (days ahead, or behind with a minus), as a machine whose clock is wrong
// has it: time(), gettimeofday() and clock_gettime() for the wall clock. What the system gives
// a file as its times stays what the kernel, or a file server, says.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

time_t shift() {
    static const time_t seconds = [] {
        const char* text = std::getenv("VORANDEL_CLOCK_SHIFT");
        return text == nullptr ? time_t{0} : static_cast<time_t>(std::strtoll(text, nullptr, 10));
    }();
    return seconds;
}

bool isWallClock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) {
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int result = real(clock, now);
    if (result == 0 && isWallClock(clock)) {
        now->tv_sec += shift();
    }
    return result;
}

int gettimeofday(struct timeval* now, void* zone) {
    static const auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
    const int result = real(now, zone);
    if (result == 0) {
        now->tv_sec += shift();
    }
    return result;
}

time_t time(time_t* now) {
    struct timespec wall {};
    clock_gettime(CLOCK_REALTIME, &wall);
    if (now != nullptr) {
        *now = wall.tv_sec;
    }
    return wall.tv_sec;
}

}  // extern "C"
