// What the process takes in and shows: its arguments as UTF-8, its messages on standard output
// and its lines for the person watching (reasons, notices, the progress line) on standard
// error, each whole on a console.
#include "windows_internal.h"

#include "platform/process.h"

#include <cstdio>  // std::fwrite of messages

namespace vorandel::platform {

// A lone surrogate, which NTFS allows in a name, has no UTF-8 form: the argument keeps it in the
// form that utf8 gives it, which every file call refuses, rather than the U+FFFD that would
// name another file.
Utf8Arguments::Utf8Arguments(int count, wchar_t** arguments) {
    for (int i = 0; i < count; ++i) {
        texts_.push_back(utf8(arguments[i]));
    }
    for (const std::string& text : texts_) {
        pointers_.push_back(text.c_str());
    }
    pointers_.push_back(nullptr);
}

namespace {

// The length of the valid UTF-8 character that starts at `text[at]`, 0 if none does.
std::size_t characterLengthAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    return length > 0 && at + length <= text.size() && isValidUtf8(text.substr(at, length)) ? length
                                                                                            : 0;
}

// Text as a person is shown it: what is not valid UTF-8 as U+FFFD, once for each lone surrogate
// that a name holds (three bytes in utf8's form) and once for any other byte.
std::string shownText(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = characterLengthAt(text, at);
        const bool surrogate = length == 0 && at + 3 <= text.size() &&
                               static_cast<unsigned char>(text[at]) == 0xED &&
                               (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0 &&
                               (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80;
        if (length > 0) {
            shown.append(text.substr(at, length));
            at += length;
        } else {
            shown += "\xEF\xBF\xBD";
            at += surrogate ? 3 : 1;
        }
    }
    return shown;
}

// Writes `text` whole to the standard stream `which`, whose C runtime stream is `stream`.
// WriteConsoleW takes the characters themselves, whatever the console's code page, where the C
// runtime would hand the console one byte at a time and split every letter of two or more; to a
// file or a pipe the UTF-8 bytes go through the C runtime, each line ended as its text mode ends
// one.
bool writeText(DWORD which, std::FILE* stream, std::string_view text) {
    const std::string shown = shownText(text);
    const HANDLE output = ::GetStdHandle(which);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) {
        return std::fwrite(shown.data(), 1, shown.size(), stream) == shown.size() &&
               std::fflush(stream) == 0;
    }
    std::fflush(stream);
    std::wstring lines;
    for (const wchar_t character : wide(shown)) {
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

}  // namespace

bool writeMessage(std::string_view text) {
    return writeText(STD_OUTPUT_HANDLE, stdout, text);
}

void writeToStandardError(std::string_view text) {
    writeText(STD_ERROR_HANDLE, stderr, text);
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void writeProgress(std::string_view text) {
    writeToStandardError(text);
}

}  // namespace vorandel::platform
