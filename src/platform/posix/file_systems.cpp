// What the file system does with names: whether two spellings that differ only in letter
// case reach one file, and the name a file is kept under; and the fields of the file system's
// profile (linux/ or other_posix/) that the other POSIX files ask for by themselves.
#include <sys/stat.h>  // stat, lstat

#include <algorithm>  // std::equal
#include <cerrno>     // errno

#include "platform/paths.h"
#include "posix_internal.h"

namespace vorandel::platform {

namespace {

char lowerCaseLetter(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                                : character;
}

std::string withLetterCaseSwapped(std::string name) {
    for (char& character : name) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        } else {
            character = lowerCaseLetter(character);
        }
    }
    return name;
}

bool equalIgnoringLetterCase(std::string_view one, std::string_view other) {
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(),
                      [](char a, char b) { return lowerCaseLetter(a) == lowerCaseLetter(b); });
}

// Whether the folder `folder` is shown to tell apart names that differ only in letter case,
// `existing` being a name in it. Where its file system's type does not say, only a name with
// its case swapped that is not there shows it.
bool folderTellsCaseApart(const std::string& folder, const std::string& existing) {
    if (const std::optional<bool> byType = typeTellsCaseApart(folder)) {
        return *byType;
    }
    const std::string swapped = withLetterCaseSwapped(existing);
    struct stat status {};
    return swapped == existing ||
           (::lstat((folder + "/" + swapped).c_str(), &status) != 0 && errno == ENOENT);
}

}  // namespace

bool sameNameButForCase(const std::string& one, const std::string& other) {
    const std::string_view oneName = fileNameOf(one);
    if (!equalIgnoringLetterCase(oneName, fileNameOf(other))) {
        return false;
    }
    const std::string oneFolder = folderPath(directoryOf(one));
    struct stat first {};
    struct stat second {};
    if (::stat(oneFolder.c_str(), &first) != 0 ||
        ::stat(folderPath(directoryOf(other)).c_str(), &second) != 0 || !sameFile(first, second)) {
        return false;
    }
    return !folderTellsCaseApart(oneFolder, std::string(oneName));
}

bool fileSystemKeepsPermissions(int handle) {
    return fileSystemProfileOf(handle).keepsPermissions;
}

bool sharedWithOtherMachines(int handle) {
    return fileSystemProfileOf(handle).sharedWithOtherMachines;
}

std::string storedFileName(std::string_view path) {
    return std::string(path);
}

}  // namespace vorandel::platform
