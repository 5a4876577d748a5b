#include "program.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "command_line.h"
#include "platform/interrupts.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/process.h"

namespace vorandel {

namespace {

// The exception that says memory could not be had is itself memory that the C++ runtime
// allocates, from the heap or from a pool of its own that it takes as the process starts; where
// neither can be had it ends the process with std::terminate, past every destructor that would
// remove an output's temporary file. A limit on the address space just above what the program's
// libraries take leaves the heap no room to grow at all: a run that cannot hold this much back
// from its start reports the want of memory before it does anything, and one that can lets go
// of it the first time an allocation fails, just before the exception is thrown.
constexpr std::size_t RESERVE_BYTES = 64 * 1024;

// The memory held back. The one hook the runtime gives for a failed allocation, the new
// handler, is the process's and takes no argument, so what it lets go of is the process's too.
std::atomic<void*> heldBack{nullptr};

void letGoOfReserveAndThrow() {
    std::free(heldBack.exchange(nullptr));
    throw std::bad_alloc();
}

// Holds the reserve for as long as the run lasts.
class MemoryReserve {
  public:
    MemoryReserve() {
        heldBack = std::malloc(RESERVE_BYTES);
        if (heldBack.load() != nullptr) {
            std::set_new_handler(letGoOfReserveAndThrow);
        }
    }
    ~MemoryReserve() {
        std::set_new_handler(nullptr);
        std::free(heldBack.exchange(nullptr));
    }
    MemoryReserve(const MemoryReserve&) = delete;
    MemoryReserve& operator=(const MemoryReserve&) = delete;

    bool held() const { return heldBack.load() != nullptr; }
};

int reportOutOfMemory() {
    platform::writeMessage(messages::OUT_OF_MEMORY);
    platform::writeNotice(notices::FREE_MEMORY);
    return 1;
}

}  // namespace

int runProgram(int argumentCount, const char* const* arguments) {
    platform::keepSecretsOutOfCrashDumps();
    const platform::SignalStack signalStack;
    platform::ignoreSignalsOfFailedWrites();
    platform::removeTemporaryFilesOnInterrupt();
    const MemoryReserve reserve;
    if (!reserve.held()) {
        // Nothing has been done yet, and nothing could be.
        return reportOutOfMemory();
    }
    // The one place that reports memory that could not be had. Every output is owned by an
    // object on the way here, so by now its temporary file has been removed.
    try {
        return runCommandLine(argumentCount, arguments);
    } catch (const std::bad_alloc&) {
        return reportOutOfMemory();
    }
}

}  // namespace vorandel
