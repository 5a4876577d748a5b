// Running the built program on Windows (or under wine): CreateProcessW in the scratch
// folder, with the arguments quoted as the C runtime splits them and standard output on a
// pipe.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_program.h"

namespace vorandel::test {

namespace {

std::wstring converted(const std::string& utf8) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring converted(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), converted.data(),
                          size);
    return converted;
}

// UTF-8 as wide text; the three bytes of a surrogate's code point (ED A0 80 to ED BF BF, the
// form WTF-8 gives it) as that surrogate itself, so that a test can give the program a name with
// a lone surrogate, which NTFS allows and UTF-8 cannot hold.
std::wstring wide(const std::string& utf8) {
    std::wstring text;
    std::size_t start = 0;
    for (std::size_t at = 0; at + 3 <= utf8.size(); ++at) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[at + i]); };
        if (byte(0) == 0xED && (byte(1) & 0xE0) == 0xA0 && (byte(2) & 0xC0) == 0x80) {
            text += converted(utf8.substr(start, at - start));
            text += static_cast<wchar_t>(0xD000 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
            start = at + 3;
            at += 2;
        }
    }
    return text + converted(utf8.substr(start));
}

// One argument as the C runtime's splitting reads it back: in double quotes when it is empty
// or holds white space or quotes, with backslashes doubled only where they precede a quote.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += character;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// The build tree's path as the cross build knows it, such as /work/build/vorandel.exe, is on
// drive Z: under wine, which maps the Unix root there.
std::wstring executablePath() {
    std::string path = VORANDEL_EXECUTABLE;
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& character : path) {
        character = character == '/' ? '\\' : character;
    }
    return wide(path);
}

RunningVorandel::RunningVorandel(const std::filesystem::path& directory,
                                 const std::vector<std::string>& arguments, const RunOptions&) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    HANDLE errorsReadEnd = nullptr;
    HANDLE errorsWriteEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0) ||
        !::CreatePipe(&errorsReadEnd, &errorsWriteEnd, &inheritable, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errorsReadEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errorsWriteEnd;

    const std::wstring program = executablePath();
    std::wstring commandLine = quoted(program);
    for (const std::string& argument : arguments) {
        commandLine += L" " + quoted(wide(argument));
    }
    PROCESS_INFORMATION started{};
    // Under wine a process start now and then fails for a moment when many test programs
    // start at once; a few more tries tell that apart from a start that cannot work.
    bool ok = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
        if (attempt > 0) {
            ::Sleep(200);
        }
        ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, directory.wstring().c_str(), &startup, &started);
        error = ok ? 0 : ::GetLastError();
    }
    ::CloseHandle(writeEnd);
    ::CloseHandle(errorsWriteEnd);
    ::CloseHandle(nothing);
    if (!ok) {
        ::CloseHandle(readEnd);
        ::CloseHandle(errorsReadEnd);
        throw std::runtime_error("CreateProcessW failed, error " + std::to_string(error));
    }
    ::CloseHandle(started.hThread);
    process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
    output_ = reinterpret_cast<std::intptr_t>(readEnd);
    errors_ = reinterpret_cast<std::intptr_t>(errorsReadEnd);
}

RunningVorandel::~RunningVorandel() {
    if (output_ != -1) {
        signal(9);
        wait();
    }
}

void RunningVorandel::signal(int signalNumber) const {
    ::TerminateProcess(handleOf(process_), static_cast<UINT>(128 + signalNumber));
}

namespace {

// Everything the pipe brings until its writer has gone.
std::string readAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD count = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        text.append(buffer, count);
    }
    return text;
}

// A text stream's CR LF line ends as LF.
std::string withLineFeeds(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            lines += text[i];
        }
    }
    return lines;
}

}  // namespace

RunResult RunningVorandel::wait() {
    RunResult result{-1, {}, {}};
    // Standard error on a thread of its own, so that neither pipe can fill up while the
    // other is read.
    std::thread errorReader([&] { result.errors = readAll(handleOf(errors_)); });
    result.output = readAll(handleOf(output_));
    errorReader.join();
    ::CloseHandle(handleOf(output_));
    ::CloseHandle(handleOf(errors_));
    output_ = -1;
    errors_ = -1;
    ::WaitForSingleObject(handleOf(process_), INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(handleOf(process_), &status);
    ::CloseHandle(handleOf(process_));
    result.exitStatus = static_cast<int>(status);
    // Standard output and standard error are text streams: on Windows each line ends in CR LF.
    result.output = withLineFeeds(result.output);
    result.errors = withLineFeeds(result.errors);
    return result;
}

RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunningVorandel(directory, arguments, options).wait();
}

std::string systemReason(int code) {
    LPWSTR words = nullptr;
    std::string reason;
    if (::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                             FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&words), 0,
                         nullptr) != 0) {
        reason = std::filesystem::path(words).u8string();
        ::LocalFree(words);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

bool hasCommand(const std::string&) {
    // The commands the tests look for (strace, setpriv) are POSIX tools.
    return false;
}

}  // namespace vorandel::test
