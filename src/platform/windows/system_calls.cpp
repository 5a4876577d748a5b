// The calls that every concern of the Windows side makes in the same way: UTF-8 text to and
// from the wide-character calls, whole reads and writes, a file's identity, and the system's
// words for an error.
#include "windows_internal.h"

#include "platform/system_calls.h"

namespace vorandel::platform {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) {
        return {};
    }
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          converted.data(), size);
    return converted;
}

bool isValidUtf8(std::string_view text) {
    return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

namespace {

// UTF-16 in UTF-8's form, a lone surrogate as the three bytes of its code point (the form that
// WTF-8 gives it), which no valid UTF-8 has.
std::string generalizedUtf8(const std::wstring& text) {
    std::string converted;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        if (code < 0x80) {
            converted += static_cast<char>(code);
        } else if (code < 0x800) {
            converted += static_cast<char>(0xC0 | code >> 6);
            converted += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            converted += static_cast<char>(0xE0 | code >> 12);
            converted += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            converted += static_cast<char>(0xF0 | code >> 18);
            converted += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            converted += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            converted += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return converted;
}

}  // namespace

// The system's conversion, which refuses a lone surrogate rather than put U+FFFD, the name of
// another file, in its place; such a text is then kept in the generalized form.
std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return generalizedUtf8(text);
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          converted.data(), size, nullptr, nullptr);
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
    if (reason.empty() && static_cast<DWORD>(error.code) == NOT_VALID_UTF16) {
        reason = "its name is not valid UTF-16";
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
    writeToStandardError("vorandel: " + error.path + ": " + reason + "\n");
}

int lastSystemError() {
    return static_cast<int>(::GetLastError());
}

}  // namespace vorandel::platform
