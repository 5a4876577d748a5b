// The console control handler, which removes the temporary files on Ctrl+C and its kin before
// the process ends, and the lock that keeps it from finding a file half made or half moved; and
// the end of a run that crashes or aborts, which removes them too, with no crash report.
#include "windows_internal.h"

#include "platform/interrupts.h"

#include <atomic>   // the progress width the console handler reads
#include <csignal>  // SIGABRT
#include <string>

#include "test_seams.h"

namespace vorandel::platform {

InterruptSlots<wchar_t> interruptSlots;

SRWLOCK temporaryFilesLock = SRWLOCK_INIT;

namespace {

std::atomic<std::size_t> progressWidth{0};

// Removes the temporary files and erases the progress line, as the end of the run would. The
// temporary files are open with FILE_SHARE_DELETE, so the removal works while another thread
// still writes one: the name goes at once or when the process's handles close.
void removeTemporaryFiles() {
    interruptSlots.removeArmed([](std::intptr_t, const wchar_t* path) { ::DeleteFileW(path); });
    const std::size_t width = progressWidth.exchange(0);
    if (width > 0) {
        const std::string erase = "\r" + std::string(width, ' ') + "\r";
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), erase.data(),
                    static_cast<DWORD>(erase.size()), &written, nullptr);
    }
}

// How long a crashed run waits for the lock, and then for its cleanup, before it ends anyway:
// the thread that crashed may hold the lock, or a lock that the cleanup's calls need.
constexpr DWORD CRASH_CLEANUP_MILLISECONDS = 2000;

DWORD WINAPI removeTemporaryFilesAfterCrash(void*) {
    const ULONGLONG deadline = ::GetTickCount64() + CRASH_CLEANUP_MILLISECONDS / 2;
    while (!::TryAcquireSRWLockExclusive(&temporaryFilesLock) && ::GetTickCount64() < deadline) {
        ::Sleep(1);
    }
    removeTemporaryFiles();
    return 0;
}

// Ends the process with `status` at once, once its temporary files are gone or the cleanup has
// had its time: the system's handling of a crash, which may write the process's memory, and
// with it the key, into a dump for a report, never begins.
[[noreturn]] void endRunAfterCrash(UINT status) {
    const HANDLE cleanup =
        ::CreateThread(nullptr, 0, removeTemporaryFilesAfterCrash, nullptr, 0, nullptr);
    if (cleanup != nullptr) {
        ::WaitForSingleObject(cleanup, CRASH_CLEANUP_MILLISECONDS);
    }
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);
}

LONG WINAPI endRunOnUnhandledException(EXCEPTION_POINTERS* exception) {
    endRunAfterCrash(exception->ExceptionRecord->ExceptionCode);
}

// abort() raises SIGABRT before it reports the fault to the system; 3 is the status it gives.
void endRunOnAbort(int) {
    endRunAfterCrash(3);
}

}  // namespace

// Returning FALSE lets the default handler end the process.
BOOL WINAPI endRunOnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::AcquireSRWLockExclusive(&temporaryFilesLock);
        removeTemporaryFiles();
    }
    return FALSE;
}

// No dialog for a fault or for a disk that is not there (SEM_FAILCRITICALERRORS), no report
// of a fault (SEM_NOGPFAULTERRORBOX), and an exception that nothing handles, or an abort,
// ends the run here, before the system could take a dump; nothing is changed in the registry.
void keepSecretsOutOfCrashDumps() {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter(endRunOnUnhandledException);
    std::signal(SIGABRT, endRunOnAbort);
}

void removeTemporaryFilesOnInterrupt() {
    ::SetConsoleCtrlHandler(endRunOnConsoleEvent, TRUE);
}

void ignoreSignalsOfFailedWrites() {}

// The console handler runs on a thread of its own, with a stack of its own.
SignalStack::SignalStack() = default;

SignalStack::~SignalStack() = default;

void noteProgressWidth(std::size_t width) {
    progressWidth.store(width);
}

void disarm(int signalSlot) {
    interruptSlots.disarm(signalSlot);
}

}  // namespace vorandel::platform
