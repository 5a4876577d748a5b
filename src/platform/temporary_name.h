// What both sides of the platform layer share about the temporary files of outputs.
#pragma once

#include <string>

namespace vorandel::platform {

// A fresh name in `directory` (empty, or ending in its separator) that a temporary file left
// behind by a killed run is easy to recognise by: vorandel-<16 hexadecimal digits>.tmp, the
// digits drawn from the secure random source. False when the source fails.
bool makeTemporaryName(const std::string& directory, std::string& name);

}  // namespace vorandel::platform
