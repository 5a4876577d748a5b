// The console control handler, which removes the temporary files on Ctrl+C and its kin before
// the process ends, and the lock that keeps it from finding a file half made or half moved.
#include "windows_internal.h"

#include <atomic>  // the progress width the console handler reads
#include <string>

#include "test_seams.h"

namespace vorandel::platform {

InterruptSlots<wchar_t> interruptSlots;

SRWLOCK temporaryFilesLock = SRWLOCK_INIT;

namespace {

std::atomic<std::size_t> progressWidth{0};

}  // namespace

// Returning FALSE lets the default handler end the process. The temporary files are open
// with FILE_SHARE_DELETE, so the removal works while another thread still writes one: the
// name goes at once or when the process's handles close.
BOOL WINAPI endRunOnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::AcquireSRWLockExclusive(&temporaryFilesLock);
        interruptSlots.removeArmed([](std::intptr_t, const wchar_t* path) { ::DeleteFileW(path); });
        // The progress line goes as the end of the run would take it.
        const std::size_t width = progressWidth.exchange(0);
        if (width > 0) {
            const std::string erase = "\r" + std::string(width, ' ') + "\r";
            DWORD written = 0;
            ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), erase.data(),
                        static_cast<DWORD>(erase.size()), &written, nullptr);
        }
    }
    return FALSE;
}

void removeTemporaryFilesOnInterrupt() {
    ::SetConsoleCtrlHandler(endRunOnConsoleEvent, TRUE);
}

void ignoreSignalsOfFailedWrites() {}

// No dialog and no report of a crash; the crash reporter's own dump is the Windows side's to
// keep out still.
void keepSecretsOutOfCrashDumps() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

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
