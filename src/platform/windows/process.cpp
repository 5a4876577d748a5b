// What the process takes in and shows: its arguments as UTF-8, its messages on the console
// or standard output, the progress line on standard error, and secrets wiped from memory and
// from the stack.
#include "windows_internal.h"

#include <algorithm>  // std::max
#include <cstdio>     // std::fwrite of messages

namespace vorandel::platform {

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

void keepOutOfSwap(const void* bytes, std::size_t size) {
    ::VirtualLock(const_cast<void*>(bytes), size);
}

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

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vorandel::platform
