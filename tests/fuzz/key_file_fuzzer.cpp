// Any bytes as a key file: either rejected, or read as exactly the key that the loading rule
// gives, by a model written apart from the reader.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "keystore/key_file.h"

namespace {

// The loading rule: skip up to and including the first LF; then 32 hexadecimal digits, each
// of them after any number of white-space characters; nothing after the 32nd is looked at.
std::optional<vorandel::MasterKey> modelKey(const std::string& text) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = lineEnd + 1; i < text.size() && digits.size() < 32; ++i) {
        const char c = text[i];
        if (std::string(" \t\n\v\f\r").find(c) != std::string::npos) {
            continue;
        }
        if (std::string("0123456789abcdefABCDEF").find(c) == std::string::npos) {
            return std::nullopt;
        }
        digits += c;
    }
    if (digits.size() < 32) {
        return std::nullopt;
    }
    vorandel::MasterKey key{};
    for (std::size_t word = 0; word < 4; ++word) {
        key[word] = static_cast<std::uint32_t>(
            std::strtoul(digits.substr(8 * word, 8).c_str(), nullptr, 16));
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorandel::MasterKey key{};
    const std::optional<vorandel::MasterKey> read =
        vorandel::parseKeyFile(std::string_view(reinterpret_cast<const char*>(data), size), key)
            ? std::optional<vorandel::MasterKey>(key)
            : std::nullopt;
    const std::optional<vorandel::MasterKey> expected =
        modelKey(std::string(reinterpret_cast<const char*>(data), size));
    if (read != expected) {
        std::abort();
    }
    return 0;
}
