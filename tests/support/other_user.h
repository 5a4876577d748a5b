// Another user than the one running the tests, for the tests that run as root, and what the
// kernel lets that user or another reach: access lists given and read with setfacl. POSIX
// only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorandel::test {

// nobody, of the group nogroup, which has nobody in it.
inline constexpr unsigned OTHER_USER = 65534;
inline constexpr unsigned OTHER_GROUP = 65534;

// A wrapper for RunOptions that runs the program, or any command, as OTHER_USER.
inline const std::vector<std::string> AS_OTHER_USER = {"setpriv", "--reuid=65534", "--regid=65534",
                                                       "--clear-groups", "--"};

// Whether OTHER_USER may open `path` for reading and, for a folder, enter it: every folder
// above it must let that user through, which a checkout or TMPDIR in a 0700 folder does not.
bool otherUserCanReach(const std::filesystem::path& path);

// Changes the access list of `path` with setfacl: `arguments` are setfacl's own, such as
// "-m u:65534:r" or, for the list a folder gives new files, "-d -m u:65534:r". False when that
// fails, as on a file system without lists.
bool setfacl(const std::filesystem::path& path, const std::string& arguments);

// Whether `path` has an access list beyond its permission bits.
bool hasAccessList(const std::filesystem::path& path);

// Whether the kernel lets a process of user `user` and group `group`, with no other group,
// open `path` for reading (setpriv; only for root).
bool userMayRead(unsigned user, unsigned group, const std::filesystem::path& path);

}  // namespace vorandel::test
