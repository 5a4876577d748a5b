// The parts of a path as every part of the program cuts it: the folder part and the file
// name after it. The same rule names the folder an output is made in and the name that
// decryption gives back.
#pragma once

#include <string>
#include <string_view>

namespace vorandel::platform {

// The folder part of `path` with its trailing separator, empty for a bare name: up to the
// last "/" (on Windows also "\", and the colon of a drive letter at the start, so that
// "C:notes.txt" is notes.txt in the current folder of drive C).
std::string_view directoryOf(std::string_view path);

// What follows the folder part: the file name alone.
std::string_view fileNameOf(std::string_view path);

// A folder part as the system's calls take it: an empty one is the current folder.
std::string folderPath(std::string_view directory);

}  // namespace vorandel::platform
