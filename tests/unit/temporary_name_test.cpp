// Which names the sweep of stale temporary files takes for the program's own: any other is a
// user's file, which it must never remove, however close it comes. (That the names the program
// makes are among them, the interruption tests show: a killed run's file is swept.)
#include <gtest/gtest.h>

#include "platform/temporary_name.h"

namespace vorandel::test {
namespace {

TEST(TemporaryNames, OnlyTheProgramsOwnFormIsTakenForATemporaryFile) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"vorandel-0123456789abcdef.tmp", true},
        {"vorandel-0000000000000000.tmp", true},
        // A user's, of the same length: letters that are no digits, hexadecimal or not.
        {"vorandel-notes-for-monday.tmp", false},
        {"vorandel-0123456789abcdeg.tmp", false},
        {"vorandel-0123456789ABCDEF.tmp", false},
        {"vorandel-0123456789abcdeF.tmp", false},
        {"vorandel-01234567 9abcdef.tmp", false},
        // The program's name with more around it.
        {"vorandel-0123456789abcdef-recovered.tmp", false},
        {"vorandel-0123456789abcdef.tmp~", false},
        {"vorandel-0123456789abcdef.tmp.bak", false},
        {"old-vorandel-0123456789abcdef.tmp", false},
        {"vorandel-vorandel-0123456789abcdef.tmp", false},
        // One digit too few, one too many.
        {"vorandel-0123456789abcde.tmp", false},
        {"vorandel-0123456789abcdef0.tmp", false},
        // The prefix or the suffix changed, at the same length or not.
        {"vorandel-0123456789abcdef.TMP", false},
        {"vorandel-0123456789abcdef.tmq", false},
        {"vorandel-0123456789abcdefxtmp", false},
        {"vorandel-0123456789abcdeftmp", false},
        {"vorandel-0123456789abcdef.", false},
        {"Vorandel-0123456789abcdef.tmp", false},
        {"vorandel_0123456789abcdef.tmp", false},
        {"vorandex-0123456789abcdef.tmp", false},
        {"vorandel0123456789abcdef.tmp", false},
        {"0123456789abcdef.tmp", false},
        {"vorandel-.tmp", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isTemporaryName(c.name), c.temporary) << '"' << c.name << '"';
    }
}

}  // namespace
}  // namespace vorandel::test
