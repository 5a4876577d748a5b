// What both sides of the platform layer share about the temporary files of outputs.
#pragma once

#include <string>
#include <string_view>

namespace vorandel::platform {

// A fresh file name that a temporary file left behind by a killed run is easy to recognise
// by: vorandel-<16 hexadecimal digits>.tmp, the digits drawn from the secure random source.
// False when the source fails.
bool makeTemporaryName(std::string& name);

// Whether `name` is such a name, exactly.
bool isTemporaryName(std::string_view name);

}  // namespace vorandel::platform
