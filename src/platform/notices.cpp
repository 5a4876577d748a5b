#include "notices.h"

#include "process.h"

namespace vorandel::platform {

// Standard error is unbuffered: the line goes out whole before the run goes on or ends.
void writeNotice(std::string_view line) {
    writeToStandardError(line);
}

}  // namespace vorandel::platform
