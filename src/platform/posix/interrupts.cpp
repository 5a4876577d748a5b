// Signals: each fatal one removes the temporary files and erases the progress line before it
// ends the process as it would have anyway, without a core file; those of failed writes are
// ignored.
#include "platform/interrupts.h"

#include <pthread.h>       // pthread_sigmask
#include <sys/resource.h>  // setrlimit: the core file's size
#include <unistd.h>        // write, unlinkat
#if defined(__linux__)
#include <sys/prctl.h>  // prctl: whether the process may be dumped
#endif

#include <algorithm>  // std::min
#include <atomic>     // the progress width an interrupt reads
#include <csignal>    // std::signal, sigaction
#include <cstdlib>    // std::malloc, std::free: the signal stack

#include "posix_internal.h"

namespace vorandel::platform {

// What a signal must clean up, the program's only global state, since a signal handler can
// reach nothing else: the temporary files, and the width of the progress line on the terminal.
InterruptSlots<char> interruptSlots;

// The signals whose default action ends the process and that a handler can catch: each of
// them removes the temporary files first. SIGPIPE and SIGXFSZ are not here: they are ignored.
sigset_t fatalSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber :
         {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
          SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
        sigaddset(&signals, signalNumber);
    }
#if defined(__linux__)
    for (int signalNumber : {SIGSTKFLT, SIGPWR, SIGPOLL}) {
        sigaddset(&signals, signalNumber);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&signals, signalNumber);
    }
#endif
    return signals;
}

namespace {

std::atomic<std::size_t> progressWidth{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free,
              "an interrupt may only touch lock-free atomics");

// Writes spaces over the progress line and goes back to its start, with write() alone.
void eraseProgressLine() {
    static constexpr char SPACES[] =
        "                                                                ";
    std::size_t left = progressWidth.exchange(0);
    if (left == 0) {
        return;
    }
    ssize_t ignored = ::write(STDERR_FILENO, "\r", 1);
    while (left > 0 && ignored >= 0) {
        const std::size_t count = std::min(left, sizeof SPACES - 1);
        ignored = ::write(STDERR_FILENO, SPACES, count);
        left -= count;
    }
    ignored = ::write(STDERR_FILENO, "\r", 1);
    (void)ignored;
}

// Runs with every fatal signal blocked, so that a second one, however soon it comes, waits
// until the files are gone, and on a stack of its own (SignalStack). Then the signal's
// default action is restored and the signal raised again, to end the process with the status
// it always gives; it is delivered as soon as it is unblocked. Only async-signal-safe calls.
extern "C" void removeTemporariesAndStop(int signalNumber) {
    interruptSlots.removeArmed([](std::intptr_t folder, const char* name) {
        ::unlinkat(static_cast<int>(folder), name, 0);
    });
    eraseProgressLine();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

void ignoreSignalsOfFailedWrites() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// A core file would hold the master key and all that the run read. Not dumpable, the process
// also keeps other processes of the same user from reading its memory through ptrace or
// /proc; the fatal signals still end it as they always do, without the core.
void keepSecretsOutOfCrashDumps() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void removeTemporaryFilesOnInterrupt() {
    struct sigaction handler {};
    handler.sa_handler = removeTemporariesAndStop;
    handler.sa_mask = fatalSignals();
    // On the thread's SignalStack, where it has one: a stack overflow leaves no room on its own.
    handler.sa_flags = SA_ONSTACK;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction current {};
        // nohup and shells that start background jobs leave some signals ignored on purpose.
        if (!sigismember(&handler.sa_mask, signalNumber) ||
            ::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

namespace {
constexpr std::size_t SIGNAL_STACK_BYTES = 64 * 1024;
}  // namespace

SignalStack::SignalStack() {
    memory_ = std::malloc(SIGNAL_STACK_BYTES);
    if (memory_ == nullptr) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = SIGNAL_STACK_BYTES;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory_);
        memory_ = nullptr;
    }
}

SignalStack::~SignalStack() {
    if (memory_ != nullptr) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory_);
    }
}

void noteProgressWidth(std::size_t width) {
    progressWidth.store(width);
}

void disarm(int signalSlot) {
    interruptSlots.disarm(signalSlot);
}

}  // namespace vorandel::platform
