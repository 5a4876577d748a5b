// The program's own lines for the person watching, in English on standard error, beside the
// system's reasons (writeSystemError): what to do next after a failure that the reason does
// not explain, a key that others may read, a new key and a file that a run kept. Scripts read
// standard output, whose fixed messages are messages.h's; nothing here goes there. The front end,
// the key store and the file transformer print these, and the tests expect them, all from here.
#pragma once

#include <string>
#include <string_view>

namespace vorandel::notices {

// The command line was not accepted.
inline constexpr char SEE_HELP[] = "vorandel: 'vorandel --help' shows the command lines it takes\n";

// There is no key file in the current folder.
inline constexpr char FIND_OR_MAKE_KEY[] =
    "vorandel: run it in the folder that holds vorandel.masterkey, or make a new key with "
    "'vorandel -crypt FILE -init' (a new key decrypts nothing encrypted before)\n";

// The key file holds no key, or is no regular file.
inline constexpr char RESTORE_KEY[] =
    "vorandel: vorandel.masterkey holds no key: put back a copy of it (a key that -init "
    "replaced is kept as vorandel.masterkey.~N~)\n";

// Someone else may have chosen the key: the key file itself lets them.
inline constexpr char PROTECT_KEY[] =
    "vorandel: if the key is yours, make it yours alone: chmod 600 vorandel.masterkey, in a "
    "folder that only you may write\n";

// Someone else may have chosen the key: others may replace it in `folder`, which holds it or
// the file a link under its name leads to; `keyToo` where the key file itself lets them too.
inline std::string protectKeyFolder(std::string_view folder, bool keyToo) {
    return "vorandel: other users may write " + std::string(folder) +
           ", which holds vorandel.masterkey: if the key is yours, keep it in a folder that only "
           "you may write" +
           (keyToo ? ", and make it yours alone there: chmod 600 vorandel.masterkey\n" : "\n");
}

// Others may read the key, which is used all the same; on a disk that keeps no permissions no
// chmod helps, and the advice is to move it.
inline constexpr char KEY_READABLE[] =
    "vorandel: vorandel.masterkey: other users may read it: chmod 600 vorandel.masterkey\n";
inline constexpr char KEY_READABLE_ON_THIS_DISK[] =
    "vorandel: vorandel.masterkey: other users may read it, and this disk keeps no permissions: "
    "keep the key on a disk that keeps them\n";

// -init made a new key; the file it replaced is kept as `backup`, if there was one.
inline std::string madeNewKey(std::string_view backup) {
    if (backup.empty()) {
        return "vorandel: vorandel.masterkey: a new key; there was no key file before, so no "
               "backup\n";
    }
    return "vorandel: vorandel.masterkey: a new key; the key file it replaced is kept as " +
           std::string(backup) + "\n";
}

// Not even the memory for one pass over the file could be had.
inline constexpr char FREE_MEMORY[] =
    "vorandel: free some memory, or raise the limit the run was given, and run it again\n";

// The padding did not come out right: the wrong key, or a damaged file.
inline std::string useTheRightKey(std::string_view input) {
    return "vorandel: " + std::string(input) +
           ": the wrong key or a damaged file: run it where vorandel.masterkey is the key it was "
           "encrypted under (a key that -init replaced is kept as vorandel.masterkey.~N~)\n";
}

// The padding did not come out right, and the name lacks the suffix of every file the program
// encrypts: it may be no encrypted file at all.
inline std::string notAnEncryptedName(std::string_view input) {
    return "vorandel: " + std::string(input) +
           ": its name lacks .vorandel, which every file this program encrypts ends in: is it "
           "an encrypted file? (if it is, the wrong key or a damaged file)\n";
}

// The output's name leads to the input itself.
inline std::string renameInput(std::string_view input) {
    return "vorandel: " + std::string(input) +
           ": its output would be written over it: rename it first\n";
}

// A decrypted output replaced a file that held other bytes, which is kept under `backup`.
inline std::string keptReplaced(std::string_view output, std::string_view backup) {
    return "vorandel: " + std::string(output) + ": the file it replaced is kept as " +
           std::string(backup) + "\n";
}

}  // namespace vorandel::notices

namespace vorandel::platform {

// Writes one of the lines above on standard error, as it stands.
void writeNotice(std::string_view line);

}  // namespace vorandel::platform
