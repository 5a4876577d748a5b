// The names the file system takes: a path past the old length limit in the extended-length
// form, and the long name that a short 8.3 name stands for.
#include "windows_internal.h"

#include "platform/paths.h"

namespace vorandel::platform {

namespace {

// From this length on, which is MAX_PATH less the 12 characters that a folder's own names
// must leave free, a path reaches the file system only in the extended-length form.
constexpr std::size_t LONG_PATH_LENGTH = MAX_PATH - 12;

}  // namespace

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

// GetFullPathNameW is where Win32 decides that a name is a device: it gives \\.\NAME for it.
// Which names those are, and in which folders, has changed between versions of Windows, so the
// system is asked rather than a list kept here. A path in the \\?\ or \\.\ form is taken as it
// stands: a device when nothing follows its first part (\\.\COM1, \\?\NUL; \\.\C: is a volume, no
// file either), and a path inside a volume (\\?\C:\notes.txt) otherwise, whose file is judged once
// it is open.
bool namesADevice(const std::wstring& path) {
    if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\")) {
        return path.find_first_of(L"\\/", 4) == std::wstring::npos;
    }
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return false;
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return startsWith(full, L"\\\\.\\");
}

bool namesAStream(std::string_view path) {
    // The prefix of a path that Win32 passes on as it stands (\\?\, \??\) or as a device's
    // (\\.\), and then a drive; a share's name (\\server\share, \\?\UNC\server\share) has
    // none. Win32 takes any character before a colon in the second place for a drive.
    auto isSeparator = [](char character) { return character == '\\' || character == '/'; };
    const bool devicePrefix = path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
                              (path[2] == '?' || path[2] == '.') && isSeparator(path[3]);
    if (devicePrefix || path.substr(0, 4) == "\\??\\") {
        path.remove_prefix(4);
    }
    if (path.size() >= 2 && path[1] == ':') {
        path.remove_prefix(2);
    }
    return path.find(':') != std::string_view::npos;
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

}  // namespace vorandel::platform
