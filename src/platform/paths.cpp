/*
 * Cuts a path in two by its text alone: directoryOf finds the cut and fileNameOf takes the rest,
 * so both joined give the path back.
 */
#include "paths.h"

namespace vorandel::platform {

std::string_view directoryOf(std::string_view path) {
#if defined(_WIN32)
    const std::size_t separator = path.find_last_of("/\\");
    if (separator == std::string_view::npos) {
        // "C:a.txt" gives "C:", and fileNameOf then "a.txt".
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string_view();
    }
#else
    const std::size_t separator = path.rfind('/');
    if (separator == std::string_view::npos) {
        return {};
    }
#endif
    // The separator stays, so "/a" gives "/", not an empty folder.
    return path.substr(0, separator + 1);
}

std::string_view fileNameOf(std::string_view path) {
    return path.substr(directoryOf(path).size());
}

std::string folderPath(std::string_view directory) {
    return directory.empty() ? std::string(".") : std::string(directory);
}

}  // namespace vorandel::platform
