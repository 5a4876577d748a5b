#include "notices.h"

#include <cstdio>

namespace vorandel::platform {

// Standard error is unbuffered: the line goes out whole before the run goes on or ends.
void writeNotice(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vorandel::platform
