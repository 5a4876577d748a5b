// The entry point on Windows: the wide-character one, so that a file name with any letters
// reaches the program intact. The arguments are handed on as UTF-8, which the platform
// layer turns back into wide characters for every file call; standard output is set to
// UTF-8 too, so that a message naming a file shows it as it is.
#include <windows.h>

#include <string>
#include <vector>

#include "app/program.h"

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.resize(static_cast<std::size_t>(size) - 1);  // the terminating NUL
    return converted;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) {
        texts.push_back(utf8(argv[i]));
    }
    std::vector<const char*> arguments;
    for (const std::string& text : texts) {
        arguments.push_back(text.c_str());
    }
    arguments.push_back(nullptr);
    return vorandel::runProgram(argc, arguments.data());
}
