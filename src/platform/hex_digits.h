// Lower-case hexadecimal digits, the one table for every name and text the program writes
// in hexadecimal: temporary file names and the key file's digits.
#pragma once

namespace vorandel {

inline constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";

}  // namespace vorandel
