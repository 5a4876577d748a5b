// Any POSIX system but Linux, in place of linux/file_systems.cpp: nothing is known of a file
// system's type, so every one has the one careful profile: it is taken to keep permissions
// and, which is the careful answer, to be shared with other machines, whose flocks this one may
// not see, so that leftovers are judged by their makers' marks and the day rule; letter case
// is found out by trying a name.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

namespace {

constexpr FileSystemProfile EVERY_FILE_SYSTEM{true,
                                              true,
                                              LetterCase::NotKnown,
                                              false,
                                              LeftoverJudgement::ByMakersMarkAndDayRule,
                                              LeftoverJudgement::ByMakersMarkAndDayRule};

}  // namespace

FileSystemProfile fileSystemProfileOf(int) {
    return EVERY_FILE_SYSTEM;
}

std::optional<bool> typeTellsCaseApart(const std::string&) {
    return std::nullopt;
}

}  // namespace vorandel::platform
