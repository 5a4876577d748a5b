#include "run_without_key.h"

#include <cstdio>
#include <cstdlib>

namespace vorandel {

void endRunWithoutKey(const char* message) {
    std::fputs(message, stdout);
    std::exit(1);
}

}  // namespace vorandel
