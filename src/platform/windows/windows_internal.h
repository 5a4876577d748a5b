// What the files of the Windows side share with each other and with no other part of the
// program: the HANDLE behind a NativeHandle, UTF-8 text as the wide-character calls take it,
// the loop that repeats a ReadFile or WriteFile until it is done, the interrupt slots, and
// what one concern's file asks of another's. Every file of the side includes it first, so
// that windows.h sees the version below before anything else includes it.
#pragma once

// Windows 10 and later, for the flags of FILE_RENAME_INFO.
#define _WIN32_WINNT 0x0A00
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>  // security descriptors from text: the owner-only access list

#include <algorithm>  // std::min
#include <cstddef>    // std::size_t
#include <cstdint>    // std::uint64_t
#include <string>
#include <string_view>

#include "platform/interrupt_slots.h"
#include "platform/output_steps.h"
#include "platform/platform.h"

namespace vorandel::platform {

// ReadFile and WriteFile take 32-bit sizes; a gibibyte at a time keeps well inside them.
inline constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

inline HANDLE handleOf(NativeHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

inline NativeHandle nativeOf(HANDLE handle) {
    return reinterpret_cast<NativeHandle>(handle);
}

inline bool startsWith(const std::wstring& text, const wchar_t* start) {
    return text.rfind(start, 0) == 0;
}

// The error of a name that is not a file on a disk: a device such as NUL, COM1 or the console,
// or a pipe. Bit 29 marks an error code of a program's own, which no error of the system has;
// writeSystemError gives it its words.
inline constexpr DWORD NOT_A_DISK_FILE = 0x20000000 | 1;

// The error of a name that is not valid UTF-16, one with a lone surrogate (see utf8 below).
inline constexpr DWORD NOT_VALID_UTF16 = 0x20000000 | 2;

// ---- system_calls.cpp ------------------------------------------------------------------------

// UTF-8 text as the wide-character calls take it, and their text back as UTF-8. A name may
// hold a lone UTF-16 surrogate, which NTFS allows and UTF-8 cannot: utf8 gives it the three
// bytes of its code point (as WTF-8 does), which no valid UTF-8 has, and wide gives no wide text
// at all for text that is not valid UTF-8. U+FFFD in the surrogate's place would be the name
// of another file.
std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& text);

bool isValidUtf8(std::string_view text);

inline OVERLAPPED at(std::uint64_t offset) {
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

bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& identity);

HANDLE openToRead(const std::wstring& path);

IoResult writeAllOf(HANDLE handle, const unsigned char* data, std::size_t size);

bool writeAllTo(HANDLE handle, const unsigned char* data, std::size_t size);

// Reads until the buffer is full or the file, or a pipe, ends.
IoResult readAll(HANDLE handle, unsigned char* buffer, std::size_t size);

// ---- file_systems.cpp ------------------------------------------------------------------------

// Whether Win32 takes `path`, in the form fileSystemPath gives, for a device rather than a file:
// a name such as NUL, CON, AUX, COM1 or LPT1, with or without an extension (GetFullPathNameW
// turns it into \\.\NAME), or a device named outright, \\.\COM1 or \\?\NUL.
bool namesADevice(const std::wstring& path);

// Whether `path` names a stream of a file: a colon after the drive's (notes.txt:s,
// notes.txt::$DATA, notes.txt:s:$DATA, C:folder\notes.txt::$DATA, \\?\C:\notes.txt:s,
// \\server\share\notes.txt:s). NTFS opens X::$DATA as X itself and X:s as a stream of X, while
// an output's name is made from the text as typed, so that it would reach another file. The
// colon of a drive letter (C:notes.txt, \\?\C:\notes.txt) is no stream's.
bool namesAStream(std::string_view path);

// ---- interrupts.cpp --------------------------------------------------------------------------

// The temporary files that the console handler removes, each by its whole path.
extern InterruptSlots<wchar_t> interruptSlots;

// Held while a temporary file is created and armed, and while one is moved into place and
// disarmed. The console handler runs on a thread of its own while the others go on: it takes
// this lock and never gives it back, so that it finds no file half made or half moved, and no
// temporary file is made or moved once it has begun removing them.
extern SRWLOCK temporaryFilesLock;

class InterruptsHeldOff {
  public:
    InterruptsHeldOff() { ::AcquireSRWLockExclusive(&temporaryFilesLock); }
    ~InterruptsHeldOff() { ::ReleaseSRWLockExclusive(&temporaryFilesLock); }
    InterruptsHeldOff(const InterruptsHeldOff&) = delete;
    InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

// ---- ownership.cpp ---------------------------------------------------------------------------

// The current user's security identifier as text, such as S-1-5-21-...; empty if unknown.
std::wstring currentUserSid();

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

// Whether the open file is the current user's.
bool ownedByCurrentUser(HANDLE handle);

// ---- output_steps.cpp ------------------------------------------------------------------------

// Whether the file open as `handle` is the one named `name` in `folder`, and not one that a
// link under that name leads to.
bool isNamedIn(HANDLE handle, const OutputFolder& folder, const std::string& name);

}  // namespace vorandel::platform
