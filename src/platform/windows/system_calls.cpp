// The calls that every concern of the Windows side makes in the same way: UTF-8 text to and
// from the wide-character calls, whole reads and writes, a file's identity, and the system's
// words for an error.
#include "windows_internal.h"

#include <algorithm>  // std::max
#include <cstdio>     // std::fwrite of the reason

namespace vorandel::platform {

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

// The system's words for the error, as FormatMessageW gives them, on one line.
void writeSystemError(const SystemError& error) {
    if (!error.known()) {
        return;
    }
    std::string reason = error.text;
    if (reason.empty() && static_cast<DWORD>(error.code) == NOT_A_DISK_FILE) {
        reason = "a device, not a file on a disk";
    }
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

}  // namespace vorandel::platform
