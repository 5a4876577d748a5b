// Another user, and access lists, on POSIX systems: through setpriv and setfacl, which the
// tests run as root.
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cstdlib>

#include "support/other_user.h"

namespace vorandel::test {

bool otherUserCanReach(const std::filesystem::path& path) {
    std::string command;
    for (const std::string& word : AS_OTHER_USER) {
        command += word + " ";
    }
    const std::string quoted = "'" + path.string() + "'";
    // A file needs only the read test; a folder must pass -x as well. The exit status carries the
    // answer, so a setpriv that cannot run also gives false.
    command += "sh -c \"test -r " + quoted + " && { test ! -d " + quoted + " || test -x " + quoted +
               "; }\" >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

bool setfacl(const std::filesystem::path& path, const std::string& arguments) {
    return std::system(("setfacl " + arguments + " '" + path.string() + "' 2>/dev/null").c_str()) ==
           0;
}

bool hasAccessList(const std::filesystem::path& path) {
#if defined(__linux__)
    // With a size of 0 the call copies nothing and returns the attribute's length, or -1 where
    // there is none.
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
#else
    // With -s, getfacl skips files that have only the base entries, so any output means a list.
    return std::system(("[ -n \"$(getfacl -cs '" + path.string() + "' 2>/dev/null)\" ]").c_str()) ==
           0;
#endif
}

// Tests reading alone: unlike otherUserCanReach, it does not ask whether a folder can be entered.
bool userMayRead(unsigned user, unsigned group, const std::filesystem::path& path) {
    const std::string command =
        "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(group) +
        " --clear-groups -- test -r '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace vorandel::test
