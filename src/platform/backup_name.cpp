#include "backup_name.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

namespace vorandel::platform {

namespace {

constexpr std::uint64_t LARGEST_NUMBER = std::numeric_limits<std::uint64_t>::max();

// N when `name` is `fileName`.~N~ with N written as backupName writes it: decimal digits
// without a leading zero, from 1 to the largest 64-bit number.
std::optional<std::uint64_t> backupNumberOf(std::string_view name, const std::string& fileName) {
    const std::string prefix = fileName + ".~";
    if (name.size() < prefix.size() + 2 || name.substr(0, prefix.size()) != prefix ||
        name.back() != '~') {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
    if (digits.front() == '0') {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint64_t>(digit - '0');
        if (number > (LARGEST_NUMBER - value) / 10) {
            return std::nullopt;  // more than a backup of ours can be numbered
        }
        number = number * 10 + value;
    }
    return number;
}

}  // namespace

std::uint64_t nextBackupNumber(const std::vector<std::string>& names, const std::string& fileName) {
    std::vector<std::uint64_t> numbers;
    for (const std::string& name : names) {
        if (const std::optional<std::uint64_t> number = backupNumberOf(name, fileName)) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    if (numbers.empty()) {
        return 1;
    }
    if (numbers.back() < LARGEST_NUMBER) {
        return numbers.back() + 1;
    }
    // Every number below the largest cannot be in use: a folder holds far fewer names.
    std::uint64_t lowestFree = 1;
    for (std::uint64_t number : numbers) {
        if (number == lowestFree) {
            ++lowestFree;
        } else if (number > lowestFree) {
            break;
        }
    }
    return lowestFree;
}

std::string backupName(const std::string& fileName, std::uint64_t number) {
    return fileName + ".~" + std::to_string(number) + "~";
}

}  // namespace vorandel::platform
