// Windows side of the platform layer: wide-character file calls on UTF-8 names, flushing and
// MoveFileExW for the replacing output, BCryptGenRandom, and a console control handler that
// removes temporary files on Ctrl+C.
// Windows 10 and later, for the flags of FILE_RENAME_INFO.
#define _WIN32_WINNT 0x0A00
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>  // GetSecurityInfo: a file's owner
#include <bcrypt.h>  // BCryptGenRandom
#include <psapi.h>   // K32GetProcessMemoryInfo: what the process has committed
#include <sddl.h>    // security identifiers and descriptors to and from text

#include <algorithm>  // std::min, std::max, std::copy
#include <atomic>     // the progress width the console handler reads
#include <chrono>     // the bounded retries of a busy target or lock
#include <cstdio>     // std::fwrite of messages
#include <cstdlib>    // std::malloc: bulk buffers
#include <thread>     // sleep_for between tries; hardware_concurrency
#include <vector>     // token information and rename requests

#include "interrupt_slots.h"
#include "paths.h"
#include "platform.h"
#include "platform_windows.h"
#include "replace_steps.h"
#include "temporary_name.h"

namespace vorandel::platform {

namespace {

// ReadFile and WriteFile take 32-bit sizes; a gibibyte at a time keeps well inside them.
constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

NativeHandle nativeOf(HANDLE handle) {
    return reinterpret_cast<NativeHandle>(handle);
}

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), converted.data(),
                          size);
    return converted;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<std::size_t>(std::max(size, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                          size, nullptr, nullptr);
    return converted;
}

// From this length on, which is MAX_PATH less the 12 characters that a folder's own names
// must leave free, a path reaches the file system only in the extended-length form.
constexpr std::size_t LONG_PATH_LENGTH = MAX_PATH - 12;

bool startsWith(const std::wstring& text, const wchar_t* start) {
    return text.rfind(start, 0) == 0;
}

}  // namespace

// ---- Interrupts ------------------------------------------------------------------------------

namespace {

InterruptSlots<wchar_t> interruptSlots;

std::atomic<std::size_t> progressWidth{0};

// Held while a temporary file is created and armed, and while one is moved into place and
// disarmed. The console handler runs on a thread of its own while the others go on: it takes
// this lock and never gives it back, so that it finds no file half made or half moved, and no
// temporary file is made or moved once it has begun removing them.
SRWLOCK temporaryFilesLock = SRWLOCK_INIT;

class InterruptsHeldOff {
  public:
    InterruptsHeldOff() { ::AcquireSRWLockExclusive(&temporaryFilesLock); }
    ~InterruptsHeldOff() { ::ReleaseSRWLockExclusive(&temporaryFilesLock); }
    InterruptsHeldOff(const InterruptsHeldOff&) = delete;
    InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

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

// The console handler runs on a thread of its own, with a stack of its own.
SignalStack::SignalStack() = default;

SignalStack::~SignalStack() = default;

void noteProgressWidth(std::size_t width) {
    progressWidth.store(width);
}

// ---- Reading and writing ---------------------------------------------------------------------

namespace {

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Repeats `call(done, wanted, count)`, a ReadFile or WriteFile of up to `wanted` bytes from
// `done` on that sets `count`, until the whole size is done, a call moves nothing (the end
// of a file), or one fails. `endOfFile` is the error that reports the end rather than a
// failure (ERROR_HANDLE_EOF, ERROR_BROKEN_PIPE), or 0 for none.
template <class Call>
IoResult repeatUntilDone(std::size_t size, DWORD endOfFile, Call call) {
    std::size_t done = 0;
    while (done < size) {
        DWORD count = 0;
        const DWORD wanted = static_cast<DWORD>(std::min(size - done, MAX_CALL_BYTES));
        if (!call(done, wanted, count)) {
            const DWORD error = ::GetLastError();
            const bool failed = endOfFile == 0 || error != endOfFile;
            return {done, failed, failed ? static_cast<int>(error) : 0};
        }
        if (count == 0) {
            break;
        }
        done += count;
    }
    return {done, false};
}

bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity) {
    return ::GetFileInformationByHandle(handle, &identity) != 0;
}

HANDLE openToRead(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

IoResult writeAllOf(HANDLE handle, const unsigned char* data, std::size_t size) {
    return repeatUntilDone(size, 0, [&](std::size_t done, DWORD wanted, DWORD& count) {
        return ::WriteFile(handle, data + done, wanted, &count, nullptr) != 0;
    });
}

bool writeAllTo(HANDLE handle, const unsigned char* data, std::size_t size) {
    const IoResult written = writeAllOf(handle, data, size);
    return !written.failed && written.count == size;
}

IoResult readAll(HANDLE handle, unsigned char* buffer, std::size_t size) {
    // A pipe whose writer has gone reads as its end.
    return repeatUntilDone(
        size, ERROR_BROKEN_PIPE, [&](std::size_t done, DWORD wanted, DWORD& count) {
            return ::ReadFile(handle, buffer + done, wanted, &count, nullptr) != 0;
        });
}

}  // namespace

// ---- Who may change a file -------------------------------------------------------------------

namespace {

// The current user's security identifier as text, such as S-1-5-21-...; empty if unknown.
std::wstring currentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    LPWSTR converted = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                 &converted)) {
        text = converted;
        ::LocalFree(converted);
    }
    ::CloseHandle(token);
    return text;
}

// Readable and writable by the current user only, through a protected access list; without
// one (the user is unknown) the file gets the folder's usual permissions.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity() {
        const std::wstring user = currentUserSid();
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!user.empty() &&
            ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                (L"D:P(A;;FA;;;" + user + L")").c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            attributes_.nLength = sizeof attributes_;
            attributes_.lpSecurityDescriptor = descriptor;
            attributes_.bInheritHandle = FALSE;
        }
    }
    ~OwnerOnlySecurity() { ::LocalFree(attributes_.lpSecurityDescriptor); }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() {
        return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr;
    }

    // The access list alone, to put on a file that exists; null without one.
    ACL* accessList() const {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        ACL* list = nullptr;
        if (attributes_.lpSecurityDescriptor == nullptr ||
            !::GetSecurityDescriptorDacl(attributes_.lpSecurityDescriptor, &present, &list,
                                         &defaulted) ||
            !present) {
            return nullptr;
        }
        return list;
    }

  private:
    SECURITY_ATTRIBUTES attributes_{};
};

// The owner of an open file, as a security identifier's text.
std::wstring ownerOf(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring text;
    LPWSTR converted = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
        ::ConvertSidToStringSidW(owner, &converted)) {
        text = converted;
        ::LocalFree(converted);
    }
    ::LocalFree(descriptor);
    return text;
}

bool ownedByCurrentUser(HANDLE handle) {
    const std::wstring user = currentUserSid();
    return !user.empty() && ownerOf(handle) == user;
}

}  // namespace

// ---- Names and letter case -------------------------------------------------------------------

// GetFullPathNameW makes the path absolute with backslashes and takes out "." and "..", the
// work that the \\?\ form leaves undone. A path that is short when whole goes on as it was
// given, so that device names such as NUL and drive-relative forms keep their meaning.
std::wstring fileSystemPath(const std::string& utf8Path) {
    const std::wstring path = wide(utf8Path);
    if (path.empty() || startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\")) {
        return path;
    }
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return path;
    }
    full.resize(length);
    if (full.size() < LONG_PATH_LENGTH || startsWith(full, L"\\\\?\\") ||
        startsWith(full, L"\\\\.\\")) {
        return path;
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::string storedFileName(std::string_view path) {
    const std::string given(path);
    const std::wstring name = fileSystemPath(given);
    std::wstring stored(::GetLongPathNameW(name.c_str(), nullptr, 0), L'\0');
    const DWORD length =
        ::GetLongPathNameW(name.c_str(), stored.data(), static_cast<DWORD>(stored.size()));
    if (length == 0 || length >= stored.size()) {
        return given;
    }
    stored.resize(length);
    return std::string(directoryOf(given)) + std::string(fileNameOf(utf8(stored)));
}

Utf8Arguments::Utf8Arguments(int count, wchar_t** arguments) {
    for (int i = 0; i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(std::max(size, 1)), '\0');
        if (size > 0) {
            ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, text.data(), size, nullptr,
                                  nullptr);
        }
        text.resize(text.size() - 1);  // the terminating NUL
        texts_.push_back(std::move(text));
    }
    for (const std::string& text : texts_) {
        pointers_.push_back(text.c_str());
    }
    pointers_.push_back(nullptr);
}

// ---- Memory and processors -------------------------------------------------------------------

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

// ---- Small files and who may change them -----------------------------------------------------

bool othersMayReplaceFilesIn(const std::string&) {
    return false;
}

SmallFile readSmallFile(const char* path, std::size_t maxBytes) {
    SmallFile file{SmallFileStatus::Read, {}, FileExposure::Private, true, 0};
    const std::wstring name = fileSystemPath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        file.error = static_cast<int>(error);
        file.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? SmallFileStatus::Missing
                          : SmallFileStatus::Unreadable;
        return file;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.error = ERROR_ACCESS_DENIED;
        file.status = SmallFileStatus::NotRegular;
        return file;
    }
    const HANDLE handle = openToRead(name);
    if (handle == INVALID_HANDLE_VALUE) {
        file.error = static_cast<int>(::GetLastError());
        file.status = SmallFileStatus::Unreadable;
        return file;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        file.status = SmallFileStatus::NotRegular;
    } else {
        file.bytes.resize(maxBytes);
        const IoResult read =
            readAll(handle, reinterpret_cast<unsigned char*>(file.bytes.data()), file.bytes.size());
        file.bytes.resize(read.count);
        if (read.failed) {
            file.error = read.error;
            file.status = SmallFileStatus::Unreadable;
        }
    }
    ::CloseHandle(handle);
    return file;
}

// ---- InputFile -------------------------------------------------------------------------------

InputFile::InputFile(const char* path) : path_(path) {
    const HANDLE handle = ::CreateFileW(fileSystemPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        openError_ = static_cast<int>(::GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION identity{};
    if (identityOf(handle, identity) &&
        (identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        openError_ = ERROR_ACCESS_DENIED;
        ::CloseHandle(handle);
        return;
    }
    handle_ = nativeOf(handle);
}

InputFile::~InputFile() {
    if (isOpen()) {
        ::CloseHandle(handleOf(handle_));
    }
}

IoResult InputFile::read(unsigned char* buffer, std::size_t size) {
    return readAll(handleOf(handle_), buffer, size);
}

IoResult InputFile::readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return repeatUntilDone(
        size, ERROR_HANDLE_EOF, [&](std::size_t done, DWORD wanted, DWORD& count) {
            OVERLAPPED position = at(offset + done);
            return ::ReadFile(handleOf(handle_), buffer + done, wanted, &count, &position) != 0;
        });
}

bool InputFile::seekTo(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<std::uint64_t> InputFile::size() const {
    LARGE_INTEGER size;
    if (::GetFileType(handleOf(handle_)) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(handleOf(handle_), &size)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

FileTimes InputFile::times() const {
    FILETIME accessed{};
    FILETIME modified{};
    if (!::GetFileTime(handleOf(handle_), nullptr, &accessed, &modified)) {
        return {};
    }
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return {ticks(accessed), ticks(modified), true};
}

OutputAccess InputFile::outputAccess() const {
    return {false, 0};
}

bool InputFile::isSameFileAs(const char* path) const {
    const HANDLE other = ::CreateFileW(fileSystemPath(path).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = identityOf(handleOf(handle_), mine) && identityOf(other, theirs);
    ::CloseHandle(other);
    return known && mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

// ---- The output's folder and the steps of replacing a file in it -----------------------------

OutputFolder::OutputFolder(std::string directory) : directory_(std::move(directory)) {}

OutputFolder::~OutputFolder() = default;

bool OutputFolder::isOpen() const {
    return true;
}

void removeFile(const OutputFolder& folder, const std::string& name) {
    ::DeleteFileW(fileSystemPath(folder.pathOf(name)).c_str());
}

// MoveFileExW refuses a read-only target; asking first saves a run all its work.
bool cannotBeReplaced(const OutputFolder& folder, const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(fileSystemPath(folder.pathOf(name)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetLastError(ERROR_FILE_READ_ONLY);
        return true;
    }
    return false;
}

// Win32 takes the dots and spaces off the end of a name, which would then reach another file.
bool keepsNameAsGiven(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return true;
}

// Outputs get the folder's usual permissions on Windows.
OutputAccess narrowedToReplaced(const OutputFolder&, const std::string&, OutputAccess access) {
    return access;
}

namespace {

// A new file under `name`, created only if no file of that name exists, and armed for
// removal on Ctrl+C. INVALID_HANDLE_VALUE, with the error kept, when it cannot be made.
HANDLE createArmedHandle(const std::wstring& name, const SECURITY_ATTRIBUTES* security,
                         int& signalSlot) {
    const InterruptsHeldOff heldOff;
    // CREATE_NEW: never reuse a name that someone else put there.
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE,
                                        const_cast<SECURITY_ATTRIBUTES*>(security), CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        signalSlot = interruptSlots.arm(-1, name);
    }
    return handle;
}

}  // namespace

NativeHandle createArmedFile(const OutputFolder& folder, const std::string& name,
                             const OutputAccess& access, int& signalSlot, bool& nameTaken) {
    OwnerOnlySecurity ownerOnly;
    return createArmedFileUnder(ownerOnly.attributes(), folder, name, access, signalSlot,
                                nameTaken);
}

// An owner-only file whose access list cannot be made is not made at all: it would otherwise
// get whatever the folder lets it inherit.
NativeHandle createArmedFileUnder(const SECURITY_ATTRIBUTES* ownerOnly, const OutputFolder& folder,
                                  const std::string& name, const OutputAccess& access,
                                  int& signalSlot, bool& nameTaken) {
    nameTaken = false;
    if (access.ownerOnly && ownerOnly == nullptr) {
        ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return NO_HANDLE;
    }
    const HANDLE handle = createArmedHandle(fileSystemPath(folder.pathOf(name)),
                                            access.ownerOnly ? ownerOnly : nullptr, signalSlot);
    nameTaken = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
    return handle == INVALID_HANDLE_VALUE ? NO_HANDLE : nativeOf(handle);
}

bool closeFile(NativeHandle handle) {
    return ::CloseHandle(handleOf(handle)) != 0;
}

void disarm(int signalSlot) {
    interruptSlots.disarm(signalSlot);
}

Presence presenceOf(const OutputFolder& folder, const std::string& name) {
    if (::GetFileAttributesW(fileSystemPath(folder.pathOf(name)).c_str()) !=
        INVALID_FILE_ATTRIBUTES) {
        return Presence::Present;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Absent
                                                                          : Presence::Unknown;
}

// The second name shares the file's access list: the file is given the owner-only one, as the
// POSIX side's chmod does, which is harmless since the target is about to be replaced. Where
// that list cannot be set, the second name goes again and the file is copied instead.
NewName linkAs(const OutputFolder& folder, const std::string& name, const std::string& newName) {
    const std::wstring link = fileSystemPath(folder.pathOf(newName));
    if (!::CreateHardLinkW(link.c_str(), fileSystemPath(folder.pathOf(name)).c_str(), nullptr)) {
        return ::GetLastError() == ERROR_ALREADY_EXISTS ? NewName::Taken : NewName::Failed;
    }
    const OwnerOnlySecurity ownerOnly;
    ACL* const accessList = ownerOnly.accessList();
    if (accessList == nullptr ||
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(link.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, accessList, nullptr) != ERROR_SUCCESS) {
        ::DeleteFileW(link.c_str());
        return NewName::Failed;
    }
    return NewName::Made;
}

NativeHandle openToCopy(const OutputFolder& folder, const std::string& name) {
    const HANDLE handle = openToRead(fileSystemPath(folder.pathOf(name)));
    if (handle == INVALID_HANDLE_VALUE) {
        return NO_HANDLE;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return NO_HANDLE;
    }
    return nativeOf(handle);
}

IoResult readSome(NativeHandle handle, unsigned char* buffer, std::size_t size) {
    DWORD count = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(size, MAX_CALL_BYTES));
    if (!::ReadFile(handleOf(handle), buffer, wanted, &count, nullptr)) {
        const DWORD error = ::GetLastError();
        return {0, error != ERROR_BROKEN_PIPE,
                error != ERROR_BROKEN_PIPE ? static_cast<int>(error) : 0};
    }
    return {count, false};
}

bool writeAll(NativeHandle handle, const unsigned char* data, std::size_t size) {
    return writeAllTo(handleOf(handle), data, size);
}

bool flushFile(NativeHandle handle) {
    return ::FlushFileBuffers(handleOf(handle)) != 0;
}

// MOVEFILE_WRITE_THROUGH makes each rename durable before it returns.
bool syncFolder(const OutputFolder&) {
    return true;
}

namespace {

// The output's folder itself, in the form the system takes.
std::wstring systemPathOf(const OutputFolder& folder) {
    return fileSystemPath(folderPath(folder.pathOf("")));
}

}  // namespace

std::vector<std::string> namesIn(const OutputFolder& folder) {
    std::vector<std::string> names;
    std::wstring pattern = systemPathOf(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        pattern.back() != L':') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(utf8(name));
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

namespace {

// A temporary file untouched this long is no longer in the making.
constexpr std::uint64_t STALE_AFTER_SECONDS = 10;

std::uint64_t secondsSinceWritten(HANDLE handle) {
    FILETIME written{};
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    if (!::GetFileTime(handle, nullptr, nullptr, &written)) {
        return 0;
    }
    auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const std::uint64_t elapsed = ticks(now) > ticks(written) ? ticks(now) - ticks(written) : 0;
    return elapsed / 10000000;  // 100-nanosecond ticks
}

// The path of the file open as `handle`, as the system resolves it; empty if it cannot say.
std::wstring finalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // the size asked for, with room for the terminating NUL
    }
}

// Whether the file open as `handle` is the one named `name` in `folder`, and not one that a
// link under that name leads to. The file's attributes show a Windows link; under wine, a
// Unix symbolic link looks like a plain file to every call but this one, and deleting through
// the handle would delete the file it leads to. Where the system cannot tell the paths, the
// attributes alone decide.
bool isNamedIn(HANDLE handle, const OutputFolder& folder, const std::string& name) {
    const HANDLE folderHandle =
        ::CreateFileW(systemPathOf(folder).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::wstring expected = finalPathOf(folderHandle);
    ::CloseHandle(folderHandle);
    const std::wstring actual = finalPathOf(handle);
    if (expected.empty() || actual.empty()) {
        return true;
    }
    if (expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += wide(name);
    return ::CompareStringOrdinal(actual.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// A live run holds its temporary file open, sharing only its deletion: an open that shares
// nothing fails on it. A file that this open gets is no run's any more.
void removeStaleTemporaries(const OutputFolder& folder) {
    for (const std::string& name : namesIn(folder)) {
        if (!isTemporaryName(name)) {
            continue;
        }
        const HANDLE handle =
            ::CreateFileW(fileSystemPath(folder.pathOf(name)).c_str(),
                          DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            continue;
        }
        BY_HANDLE_FILE_INFORMATION identity{};
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (identityOf(handle, identity) &&
            (identity.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            secondsSinceWritten(handle) >= STALE_AFTER_SECONDS && ownedByCurrentUser(handle) &&
            isNamedIn(handle, folder, name)) {
            ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition);
        }
        ::CloseHandle(handle);
    }
}

namespace {

// Whether another run of the program may soon give the file up: the open failed on its sharing
// or on a file that is being deleted, or the lock is held.
bool isBusy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

bool isDeletePending(HANDLE handle) {
    FILE_STANDARD_INFO standard{};
    return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
           standard.DeletePending;
}

// This user's own file, and a plain one under the lock's name: not a folder, nor a link to
// somewhere else, which giving up the lock would delete.
bool isOwnLockFile(HANDLE handle, const OutputFolder& folder, const std::string& name) {
    BY_HANDLE_FILE_INFORMATION identity{};
    return identityOf(handle, identity) &&
           (identity.dwFileAttributes &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           ownedByCurrentUser(handle) && isNamedIn(handle, folder, name);
}

}  // namespace

// The lock file is made owner-only and opened without following a link; any folder name that
// reaches the folder, by another drive letter or a share, reaches the same file. It is marked
// for deletion when the lock is given up; a run that was waiting for it then finds it being
// deleted, and starts over once it is gone.
FolderLock::FolderLock(const OutputFolder& folder, std::string name)
    : folder_(folder), name_(std::move(name)) {
    const std::wstring path = fileSystemPath(folder_.pathOf(name_));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    auto waitAWhile = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
        return true;
    };
    OwnerOnlySecurity ownerOnly;
    if (ownerOnly.attributes() == nullptr) {
        return;
    }
    for (;;) {
        const HANDLE handle = ::CreateFileW(
            path.c_str(), GENERIC_READ | DELETE, SHARE_ALL, ownerOnly.attributes(), OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (isBusy(::GetLastError()) && waitAWhile()) {
                continue;
            }
            return;
        }
        if (!isOwnLockFile(handle, folder_, name_)) {
            ::CloseHandle(handle);
            return;
        }
        OVERLAPPED whole{};
        bool locked = false;
        while (!(locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                       0, 1, 0, &whole) != 0) &&
               isBusy(::GetLastError()) && waitAWhile()) {
        }
        if (locked && !isDeletePending(handle)) {
            handle_ = nativeOf(handle);
            acquired_ = true;
            return;
        }
        ::CloseHandle(handle);
        if (!locked || !waitAWhile()) {
            return;
        }
    }
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        ::SetFileInformationByHandle(handleOf(handle_), FileDispositionInfo, &disposition,
                                     sizeof disposition);
        OVERLAPPED whole{};
        ::UnlockFileEx(handleOf(handle_), 0, 1, 0, &whole);
        ::CloseHandle(handleOf(handle_));
    }
}

// ---- ReplacingOutput -------------------------------------------------------------------------

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const IoResult written = writeAllOf(handleOf(handle_), data, size);
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const IoResult written =
        repeatUntilDone(size, 0, [&](std::size_t done, DWORD wanted, DWORD& count) {
            OVERLAPPED position = at(offset + done);
            return ::WriteFile(handleOf(handle_), data + done, wanted, &count, &position) != 0;
        });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handleOf(handle_), distance, nullptr, FILE_BEGIN) != 0;
}

void ReplacingOutput::startWriteback(std::uint64_t, std::size_t) {
    // Windows writes a file's cached pages back on its own schedule; nothing to start.
}

bool ReplacingOutput::syncWritten() {
    // A handle opened for synchronous I/O takes its requests one at a time: a flush on it
    // would hold up the writes it is meant to run beside. Windows' lazy writer already
    // writes the file back as it goes, and the flush in commit() does the rest.
    return true;
}

bool ReplacingOutput::syncAndCloseTemporary() {
    if (times_.known) {
        auto fileTime = [](std::uint64_t ticks) {
            return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        };
        const FILETIME accessed = fileTime(times_.accessed);
        const FILETIME modified = fileTime(times_.modified);
        ::SetFileTime(handleOf(handle_), nullptr, &accessed, &modified);
    }
    const bool flushed = ::FlushFileBuffers(handleOf(handle_)) != 0;
    if (!flushed) {
        noteFailure(static_cast<int>(::GetLastError()));
    }
    // Delete access, which the writing handle shares: the sweep's open, which shares nothing,
    // then fails on the file, while the move, which shares everything, does not.
    const HANDLE hold =
        ::CreateFileW(fileSystemPath(folder_->pathOf(temporaryName_)).c_str(), DELETE, SHARE_ALL,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    finishedHold_ = hold == INVALID_HANDLE_VALUE ? NO_HANDLE : nativeOf(hold);
    const bool closed = ::CloseHandle(handleOf(handle_)) != 0;
    if (!closed) {
        noteFailure(static_cast<int>(::GetLastError()));
    }
    handle_ = NO_HANDLE;
    return flushed && closed;
}

namespace {

// How long a move over a target that another program has open is tried again, and how often.
constexpr auto MOVE_RETRY_TIME = std::chrono::seconds(10);

constexpr auto MOVE_RETRY_PAUSE = std::chrono::milliseconds(50);

// FileRenameInfoEx, which mingw's headers hide behind a version they have wrong.
constexpr auto FILE_RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The form of a path that the rename by handle takes: NT's, \??\C:\... or \??\UNC\....
std::wstring ntPathOf(const std::wstring& path) {
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        return {};
    }
    full.resize(length);
    if (startsWith(full, L"\\\\?\\")) {
        return L"\\??\\" + full.substr(4);
    }
    if (startsWith(full, L"\\\\")) {
        return L"\\??\\UNC\\" + full.substr(2);
    }
    return L"\\??\\" + full;
}

// Renames `temporary` over `target` with POSIX semantics (Windows 10 1709 and later, on NTFS):
// the target's name goes over even while another program has the target open, that program
// keeping the old file. The rename is then flushed, as MOVEFILE_WRITE_THROUGH would.
bool renameWithPosixSemantics(const std::wstring& temporary, const std::wstring& target) {
    const std::wstring name = ntPathOf(target);
    if (name.empty()) {
        return false;
    }
    const HANDLE handle =
        ::CreateFileW(temporary.c_str(), DELETE | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<unsigned char> request(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    const bool renamed = ::SetFileInformationByHandle(handle, FILE_RENAME_INFO_EX, rename,
                                                      static_cast<DWORD>(request.size())) != 0 &&
                         ::FlushFileBuffers(handle) != 0;
    ::CloseHandle(handle);
    return renamed;
}

}  // namespace

// The new file takes over the hidden and system marks of the one it replaces, given to the
// temporary file before the move so that it never shows for a moment. A read-only target
// stays: that is its owner's protection, and MoveFileExW would refuse it anyway. Where the
// system has no POSIX rename, a target that another program holds open is tried again for a
// while, as that program may let it go.
CommitResult ReplacingOutput::moveIntoPlace() {
    const std::wstring temporary = fileSystemPath(folder_->pathOf(temporaryName_));
    const std::wstring target = fileSystemPath(folder_->pathOf(targetName_));
    const DWORD replaced = ::GetFileAttributesW(target.c_str());
    if (replaced != INVALID_FILE_ATTRIBUTES && (replaced & FILE_ATTRIBUTE_READONLY) != 0) {
        noteFailure(ERROR_FILE_READ_ONLY);
        discard();
        return CommitResult::ReplaceFailed;
    }
    const DWORD kept = replaced == INVALID_FILE_ATTRIBUTES
                           ? 0
                           : replaced & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (kept != 0) {
        ::SetFileAttributesW(temporary.c_str(), kept);
    }
    const auto deadline = std::chrono::steady_clock::now() + MOVE_RETRY_TIME;
    for (;;) {
        DWORD error = 0;
        {
            // The temporary file is moved and disarmed as one step for the console handler.
            const InterruptsHeldOff heldOff;
            if (renameWithPosixSemantics(temporary, target) ||
                ::MoveFileExW(temporary.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                forgetTemporary();
                return CommitResult::Done;
            }
            error = ::GetLastError();
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            std::chrono::steady_clock::now() >= deadline) {
            noteFailure(static_cast<int>(error));
            break;
        }
        std::this_thread::sleep_for(MOVE_RETRY_PAUSE);
    }
    discard();
    return CommitResult::ReplaceFailed;
}

// ---- Messages, randomness and secrets --------------------------------------------------------

void wipeSecret(void* bytes, std::size_t size) {
    ::SecureZeroMemory(bytes, size);
}

// Deep enough for the kernels' frames, shallow enough for the smallest stack a run works in.
// Not inlined, so that the area lies below the caller's frame.
[[gnu::noinline]] void wipeUsedStack() {
    constexpr std::size_t USED_STACK_BYTES = 32 * 1024;
    unsigned char area[USED_STACK_BYTES];
    wipeSecret(area, sizeof area);
}

// WriteConsoleW takes the characters themselves, whatever the console's code page, where the
// C runtime would hand the console one byte at a time and split every letter of two or more.
bool writeMessage(std::string_view text) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
               std::fflush(stdout) == 0;
    }
    std::fflush(stdout);
    std::wstring lines;
    for (const wchar_t character : wide(std::string(text))) {
        // As the C runtime's text mode ends a line.
        lines += character == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, character);
    }
    std::size_t done = 0;
    while (done < lines.size()) {
        DWORD written = 0;
        const DWORD wanted = static_cast<DWORD>(lines.size() - done);
        if (!::WriteConsoleW(output, lines.data() + done, wanted, &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// The system's words for the error, as FormatMessageW gives them, on one line.
void writeSystemError(const SystemError& error) {
    if (!error.known()) {
        return;
    }
    std::string reason = error.text;
    LPWSTR words = nullptr;
    if (reason.empty() &&
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(error.code), 0,
                         reinterpret_cast<LPWSTR>(&words), 0, nullptr) != 0) {
        reason = utf8(words);
        ::LocalFree(words);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    if (reason.empty()) {
        reason = "error " + std::to_string(error.code);
    }
    const std::string line = "vorandel: " + error.path + ": " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

int lastSystemError() {
    return static_cast<int>(::GetLastError());
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool fillRandom(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ULONG wanted = static_cast<ULONG>(std::min(size - done, MAX_CALL_BYTES));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buffer + done, wanted,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        done += wanted;
    }
    return true;
}

}  // namespace vorandel::platform
