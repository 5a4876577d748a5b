#include "backup_name.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace vorandel::platform {

namespace {

// Enough digits for any number a folder can hold, few enough that 64 bits never overflow.
constexpr std::size_t MAX_NUMBER_DIGITS = 18;

// N when `name` is `fileName`.~N~, else 0.
std::uint64_t backupNumberOf(const std::string& name, const std::string& fileName) {
    const std::string prefix = fileName + ".~";
    if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.back() != '~') {
        return 0;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (digits.size() > MAX_NUMBER_DIGITS) {
        return 0;
    }
    std::uint64_t number = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return number;
}

}  // namespace

std::uint64_t nextBackupNumber(const std::string& directory, const std::string& fileName) {
    namespace fs = std::filesystem;
    std::uint64_t highest = 0;
    std::error_code error;
    // A folder that cannot be listed gives no numbers: the caller's exclusive create then
    // finds the first free one.
    try {
        for (fs::directory_iterator entry(directory.empty() ? "." : directory, error), end;
             !error && entry != end; entry.increment(error)) {
            const std::uint64_t number =
                backupNumberOf(entry->path().filename().u8string(), fileName);
            highest = number > highest ? number : highest;
        }
    } catch (const std::exception&) {
        // A name that cannot be converted is no backup of ours.
    }
    return highest + 1;
}

std::string backupName(const std::string& path, std::uint64_t number) {
    return path + ".~" + std::to_string(number) + "~";
}

}  // namespace vorandel::platform
