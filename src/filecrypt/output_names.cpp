#include "output_names.h"

namespace vorandel {

std::string encryptedName(std::string_view inputName) {
    std::string name(inputName);
    name += ENCRYPTED_SUFFIX;
    return name;
}

std::string decryptedName(std::string_view inputName) {
    const std::size_t firstDot = inputName.find('.');
    if (firstDot != std::string_view::npos) {
        const std::size_t secondDot = inputName.find('.', firstDot + 1);
        if (secondDot != std::string_view::npos) {
            return std::string(inputName.substr(0, secondDot));
        }
    }
    return std::string(FALLBACK_DECRYPTED_NAME);
}

}  // namespace vorandel
