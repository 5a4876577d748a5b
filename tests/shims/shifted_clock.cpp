// Preloaded into the program by the tests (LD_PRELOAD) to set its clock of the date and time
// VORANDEL_CLOCK_SHIFT seconds (negative: back) from the machine's, as on a client of a file
// server whose clock is days from the server's. The clocks that count from the boot, by which
// the program times its waits, are left alone.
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

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool tellsTheDate(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* now) {
    static const auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    const int result = real(clock, now);
    if (result == 0 && tellsTheDate(clock)) {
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
    static const auto real = next<time_t (*)(time_t*)>("time");
    const time_t shifted = real(nullptr) + shift();
    if (now != nullptr) {
        *now = shifted;
    }
    return shifted;
}

}  // extern "C"
