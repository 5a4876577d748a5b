// What the process takes in and shows: its arguments as UTF-8 on Windows, its messages on
// standard output, and its lines for the person watching (the system's reasons, the notices,
// the progress line) on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorandel::platform {

#if defined(_WIN32)
// The arguments of wmain as UTF-8 text, element 0 the program's name, ended by a null. A lone
// UTF-16 surrogate, which has no UTF-8 form, is kept as the three bytes of its code point, a text
// that every file call refuses and every message shows as U+FFFD.
class Utf8Arguments {
  public:
    Utf8Arguments(int count, wchar_t** arguments);
    const char* const* data() const { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<const char*> pointers_;
};
#endif

// Writes one message to standard output. On a Windows console it goes whole as UTF-16, so
// that every letter of a file name shows and the console's code page stays as it was; to a
// file or a pipe, and on every POSIX system, the UTF-8 bytes go unchanged. False when the
// message could not be written whole (a full disk, a closed output).
bool writeMessage(std::string_view text);

// Whether standard error is a terminal (a console on Windows), where a person may watch.
bool standardErrorIsTerminal();

// Writes `text` to standard error, for the person watching: on a Windows console whole as UTF-16,
// as writeMessage writes a message. The system's reasons and the notices go out this way.
void writeToStandardError(std::string_view text);

// Writes `text` to standard error as it is, for the person watching.
void writeProgress(std::string_view text);

}  // namespace vorandel::platform
