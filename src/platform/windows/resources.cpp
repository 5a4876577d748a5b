// How much memory the process may still take, under the machine's memory and a job's limit,
// and how many processors its affinity lets it run on.
#include "windows_internal.h"

#include "platform/resources.h"

// After windows.h, which it needs.
#include <psapi.h>  // K32GetProcessMemoryInfo: what the process has committed

#include <algorithm>  // std::min, std::max
#include <cstdlib>    // std::malloc: bulk buffers
#include <thread>     // hardware_concurrency

namespace vorandel::platform {

BulkBuffer allocateBulkBuffer(std::size_t size) {
    // Large pages on Windows need a privilege that ordinary accounts lack.
    return BulkBuffer(static_cast<unsigned char*>(std::malloc(size)));
}

// The machine's memory and the address space left, and the limit of a job the process runs
// in, less what the process has committed.
std::uint64_t availableMemoryBytes() {
    std::uint64_t room = ~std::uint64_t{0};
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (::GlobalMemoryStatusEx(&status)) {
        room = std::min<std::uint64_t>(status.ullTotalPhys, status.ullAvailVirtual);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    PROCESS_MEMORY_COUNTERS_EX used{};
    if (::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                    nullptr) &&
        (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 &&
        ::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                  reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&used), sizeof used)) {
        const std::uint64_t limit = job.ProcessMemoryLimit;
        room = std::min<std::uint64_t>(room,
                                       limit > used.PrivateUsage ? limit - used.PrivateUsage : 0);
    }
    return room;
}

// The processors of the process's affinity mask, as `start /affinity` or a job sets it; on a
// machine of several processor groups, those of the group the process runs in.
unsigned usableProcessorCount() {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask) &&
        processMask != 0) {
        unsigned allowed = 0;
        for (; processMask != 0; processMask &= processMask - 1) {
            ++allowed;
        }
        return allowed;
    }
    const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count)
                     : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorandel::platform
