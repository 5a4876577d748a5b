// The names under which the file operations write their results.
#pragma once

#include <string>
#include <string_view>

namespace vorandel {

inline constexpr std::string_view ENCRYPTED_SUFFIX = ".vorandel";
inline constexpr std::string_view FALLBACK_DECRYPTED_NAME = "izlaz.txt";

// The input name with ".vorandel" appended, directory part kept.
std::string encryptedName(std::string_view inputName);

// Whether the last component of the path ends in ".vorandel" after at least one other
// character, in any letter case where the system ignores case: a name that encryption gave.
bool hasEncryptedName(std::string_view inputName);

// The name a file decrypts to, judged by the last component of the path alone: a component
// that ends in ".vorandel" after at least one other character loses that suffix (in any letter
// case on Windows, which ignores case); any other is cut before its second dot, and one with
// fewer than two dots gives a bare "izlaz.txt" (in the current directory). The directory part
// is kept.
std::string decryptedName(std::string_view inputName);

}  // namespace vorandel
