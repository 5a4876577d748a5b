// The names under which the file operations write their results.
#pragma once

#include <string>
#include <string_view>

namespace vorandel {

inline constexpr std::string_view ENCRYPTED_SUFFIX = ".vorandel";
inline constexpr std::string_view FALLBACK_DECRYPTED_NAME = "izlaz.txt";

// The input name with ".vorandel" appended, directory part kept.
std::string encryptedName(std::string_view inputName);

// The input name cut before its second dot, dots in directory parts counted too; a bare
// "izlaz.txt" (in the current directory) when the name holds fewer than two dots.
std::string decryptedName(std::string_view inputName);

}  // namespace vorandel
