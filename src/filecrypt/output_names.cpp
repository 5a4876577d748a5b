#include "output_names.h"

#include "platform/paths.h"

namespace vorandel {

std::string encryptedName(std::string_view inputName) {
    std::string name(inputName);
    name += ENCRYPTED_SUFFIX;
    return name;
}

std::string decryptedName(std::string_view inputName) {
    const std::string_view fileName = platform::fileNameOf(inputName);
    const std::size_t fileStart = inputName.size() - fileName.size();

    // The name that encryption gave: take the suffix off again.
    if (fileName.size() > ENCRYPTED_SUFFIX.size() &&
        fileName.substr(fileName.size() - ENCRYPTED_SUFFIX.size()) == ENCRYPTED_SUFFIX) {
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
