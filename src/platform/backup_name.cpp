#include "backup_name.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "hex_text.h"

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

// FNV-1a, 64 bits: names that share a lock by chance only take turns they need not take.
std::string backupLockName(const std::string& fileName) {
    constexpr std::uint64_t FNV_OFFSET_BASIS = 14695981039346656037u;
    constexpr std::uint64_t FNV_PRIME = 1099511628211u;
    std::uint64_t hash = FNV_OFFSET_BASIS;
    for (const char character : fileName) {
        const bool upper = character >= 'A' && character <= 'Z';
        hash ^= static_cast<unsigned char>(upper ? character - 'A' + 'a' : character);
        hash *= FNV_PRIME;
    }
    unsigned char bytes[sizeof hash];
    for (std::size_t i = 0; i < sizeof hash; ++i) {
        bytes[i] = static_cast<unsigned char>(hash >> (8 * (sizeof hash - 1 - i)));
    }
    std::string name = "vorandel-";
    appendLowerHex(name, bytes, sizeof bytes);
    return name + ".lock";
}

}  // namespace vorandel::platform
