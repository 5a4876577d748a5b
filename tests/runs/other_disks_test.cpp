// End-to-end on the disks people really use, each made in a file and mounted for the test:
// exFAT and FAT through FUSE, as USB sticks are, xfs and btrfs, and ext4 with folders that
// ignore letter case. A disk that cannot hold a file owner-only gets no key; a disk that keeps
// no permissions gets no advice to chmod; a folder that ignores case never lets an output take
// its input's place. A test whose disk cannot be made or mounted here skips, saying why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"
#include "support/keys.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/test_disks.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

class OtherDisks : public ProgramRuns {
  protected:
    // Runs in the disk's root folder, with the key there.
    RunResult runOn(const LoopDisk& disk, const std::vector<std::string>& arguments) {
        return runVorandel(disk.path(), arguments);
    }

    void putKeyOn(const LoopDisk& disk) { putKeyIn(disk.path()); }

    // The key, with whatever permissions the disk gives it: FAT through FUSE has no chmod.
    static void putKeyIn(const fs::path& folder) {
        writeFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    }
};

#define SKIP_UNLESS_MOUNTED(disk)     \
    if (!(disk).mounted()) {          \
        GTEST_SKIP() << (disk).why(); \
    }

// The program's main jobs on each disk: outputs replace older files whole, and nothing is
// left behind.
TEST_F(OtherDisks, EachDiskTakesOutputsThatReplaceOlderFiles) {
    for (const std::string kind : {"xfs", "btrfs", "exfat", "vfat"}) {
        SCOPED_TRACE(kind);
        ScratchDirectory folder;
        // exFAT takes its files' bits from the mount: owner-only files, folders 0755.
        const LoopDisk disk(folder.path(), kind, kind == "exfat" ? "dmask=022,fmask=077" : "");
        if (!disk.mounted()) {
            std::cout << "skipped " << kind << ": " << disk.why() << "\n";
            continue;
        }
        putKeyOn(disk);
        writeFile(disk.path() / "notes.txt", NOTES);
        writeFile(disk.path() / "notes.txt.vorandel", "older ciphertext");
        RunResult result = runOn(disk, {"-crypt", "notes.txt"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(readFile(disk.path() / "notes.txt.vorandel"), encrypted(NOTES));
        // The plaintext it replaces is kept: linked where the disk has hard links, copied on
        // FAT and exFAT. (fusefat does not empty a file opened to be emptied.)
        fs::remove(disk.path() / "notes.txt");
        writeFile(disk.path() / "notes.txt", "older plaintext");
        result = runOn(disk, {"-decrypt", "notes.txt.vorandel"});
        EXPECT_EQ(result.exitStatus, 0);
        const std::string kept = notices::keptReplaced("notes.txt", "notes.txt.~1~");
        // After the warning, where the disk leaves the key readable by others.
        EXPECT_EQ(result.errors.substr(result.errors.size() -
                                       std::min(result.errors.size(), kept.size())),
                  kept);
        EXPECT_EQ(readFile(disk.path() / "notes.txt"), NOTES);
        EXPECT_EQ(readFile(disk.path() / "notes.txt.~1~"), "older plaintext");
        result = runOn(disk, {"-crypt", "notes.txt", "-init"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(readFile(disk.path() / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
        EXPECT_EQ(entriesOf(disk.path()),
                  (std::vector<std::string>{"notes.txt", "notes.txt.vorandel", "notes.txt.~1~",
                                            "vorandel.masterkey", "vorandel.masterkey.~1~"}));
    }
}

// exFAT gives every file the bits its mount's mask leaves, and silently ignores chmod: where
// those bits let anyone but the owner in, as everyone (fmask=000, as many sticks come), the
// group alone (fmask=007) or others alone (fmask=070), no key can be owner-only. Neither -init
// nor a decryption onto the key file makes one there, nor a backup of the key it would replace.
TEST_F(OtherDisks, NoKeyGoesWhereItCannotBeOwnerOnly) {
    // Where others may write the key that stands there, a decryption does not even take it.
    const struct {
        const char* mask;
        std::string decryptionMessage;
    } cases[] = {{"fmask=000", NOT_PROTECTED},
                 {"fmask=007", openFailed("vorandel.masterkey.vorandel")},
                 {"fmask=070", NOT_PROTECTED},
                 {"fmask=027", openFailed("vorandel.masterkey.vorandel")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        ScratchDirectory folder;
        const LoopDisk disk(folder.path(), "exfat", std::string("dmask=022,") + c.mask);
        SKIP_UNLESS_MOUNTED(disk);
        putKeyOn(disk);
        writeFile(disk.path() / "notes.txt", NOTES);
        writeFile(disk.path() / "vorandel.masterkey.vorandel",
                  encrypted(keyFileFor(OTHER_KEY_DIGITS)));
        const std::vector<std::string> before = entriesOf(disk.path());
        RunResult result = runOn(disk, {"-crypt", "notes.txt", "-init"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, KEY_NOT_CREATED);
        result = runOn(disk, {"-decrypt", "vorandel.masterkey.vorandel"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, c.decryptionMessage);
        EXPECT_EQ(readFile(disk.path() / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        EXPECT_EQ(entriesOf(disk.path()), before);
    }
}

// Where the mount leaves a key readable by others, the warning does not advise a chmod that
// cannot work there.
TEST_F(OtherDisks, TheWarningOnADiskWithoutPermissionsAdvisesNoChmod) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_FILE_SYSTEM_KINDS;
    }
    const LoopDisk disk(dir_.path(), "exfat", "dmask=022,fmask=022");
    SKIP_UNLESS_MOUNTED(disk);
    putKeyOn(disk);
    writeFile(disk.path() / "notes.txt", NOTES);
    const RunResult result = runOn(disk, {"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors,
              "vorandel: vorandel.masterkey: other users may read it, and this disk keeps no "
              "permissions: keep the key on a disk that keeps them\n");
}

// IZLAZ.TXT decrypts to izlaz.txt: in a folder that ignores case, that is the input itself,
// which the output must never replace, whatever inode numbers the disk gives the two names.
// In a folder that tells case apart, an izlaz.txt beside it is another file, which the output
// replaces as it would any older one: the disk's type says so, where a name with its case
// swapped, which is there, would not.
TEST_F(OtherDisks, ACaseVariantOfTheInputIsTheInputWhereCaseIsIgnored) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_FILE_SYSTEM_KINDS;
    }
    const struct {
        const char* kind;
        const char* options;
        bool foldedFolder;  // on ext4, the run's folder is made to fold case (chattr +F)
        bool ignoresCase;
    } cases[] = {{"exfat", "dmask=022,fmask=077", false, true},
                 {"vfat", "", false, true},
                 {"ext4-casefold", "", true, true},
                 {"ext4-casefold", "", false, false},
                 {"xfs", "", false, false},
                 {"btrfs", "", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.foldedFolder ? ", folded folder" : ""));
        ScratchDirectory folder;
        const LoopDisk disk(folder.path(), c.kind, c.options);
        if (!disk.mounted()) {
            std::cout << "skipped " << c.kind << ": " << disk.why() << "\n";
            continue;
        }
        fs::path work = disk.path();
        if (c.foldedFolder) {
            work /= "folded";
            fs::create_directory(work);
            if (std::system(("chattr +F " + work.string()).c_str()) != 0) {
                std::cout << "skipped " << c.kind << ": the kernel folds no case\n";
                continue;
            }
        }
        putKeyIn(work);
        writeFile(work / "IZLAZ.TXT", encrypted(NOTES));
        if (!c.ignoresCase) {
            writeFile(work / "izlaz.txt", "an older output");
        }
        const RunResult result = runVorandel(work, {"-decrypt", "IZLAZ.TXT"});
        EXPECT_EQ(result.exitStatus, c.ignoresCase ? 1 : 0);
        EXPECT_EQ(result.output, c.ignoresCase ? OUTPUT_IS_INPUT : "");
        EXPECT_EQ(readFile(work / "IZLAZ.TXT"), encrypted(NOTES));
        if (!c.ignoresCase) {
            EXPECT_EQ(readFile(work / "izlaz.txt"), NOTES);
        }
    }
}

}  // namespace
}  // namespace vorandel::test
