#include "output_names.h"

#include <algorithm>
#include <cctype>

#include "platform/paths.h"
#include "platform/platform.h"

namespace vorandel {

std::string encryptedName(std::string_view inputName) {
    std::string name(inputName);
    name += ENCRYPTED_SUFFIX;
    return name;
}

namespace {

// Whether `fileName` ends in the suffix that encryption appends, after at least one other
// character: in any letter case where the system ignores case.
bool hasEncryptedSuffix(std::string_view fileName) {
    if (fileName.size() <= ENCRYPTED_SUFFIX.size()) {
        return false;
    }
    const std::string_view end = fileName.substr(fileName.size() - ENCRYPTED_SUFFIX.size());
    if (!platform::NAMES_IGNORE_CASE) {
        return end == ENCRYPTED_SUFFIX;
    }
    return std::equal(end.begin(), end.end(), ENCRYPTED_SUFFIX.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

bool hasEncryptedName(std::string_view inputName) {
    return hasEncryptedSuffix(platform::fileNameOf(inputName));
}

std::string decryptedName(std::string_view inputName) {
    const std::string_view fileName = platform::fileNameOf(inputName);
    const std::size_t fileStart = inputName.size() - fileName.size();

    // The name that encryption gave: take the suffix off again.
    if (hasEncryptedName(inputName)) {
        return std::string(inputName.substr(0, inputName.size() - ENCRYPTED_SUFFIX.size()));
    }
    // Any other name is cut before the second dot of its last component.
    const std::size_t firstDot = fileName.find('.');
    if (firstDot != std::string_view::npos) {
        const std::size_t secondDot = fileName.find('.', firstDot + 1);
        if (secondDot != std::string_view::npos) {
            return std::string(inputName.substr(0, fileStart + secondDot));
        }
    }
    return std::string(FALLBACK_DECRYPTED_NAME);
}

}  // namespace vorandel
