// Loads the master key from the key file in the current directory.
#include <cstdio>

#include "key_file.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

// A key file is 102 bytes; this leaves ample room for the white space the reader allows, and
// keeps a huge or endless file from holding the run up.
constexpr std::size_t KEY_FILE_READ_LIMIT = 64 * 1024;

}  // namespace

void CipherContext::loadMasterKey() {
    masterKey = {0, 0, 0, 0};
    const platform::SmallFile file = platform::readSmallFile(KEY_FILE_NAME, KEY_FILE_READ_LIMIT);
    switch (file.status) {
        case platform::SmallFileStatus::Read:
            break;
        case platform::SmallFileStatus::Missing:
            endRunWithoutKey("Ne postoji datoteka \"vorandel.maskerkey\" !!!\n");
        case platform::SmallFileStatus::Unreadable:
            endRunWithoutKey("Datoteka \"vorandel.masterkey\" ne moze se otvoriti\n");
        case platform::SmallFileStatus::NotRegular:
            endRunWithoutKey("Neispravna datoteka \"vorandel.masterkey\" !!!\n");
    }
    // Someone else may have chosen this key, and would then read everything encrypted under it.
    if (file.exposure == platform::FileExposure::ControlledByOthers) {
        endRunWithoutKey("Datoteka \"vorandel.masterkey\" nije zasticena!!!\n");
    }
    const std::optional<MasterKey> loaded = parseKeyFile(file.bytes);
    if (!loaded) {
        endRunWithoutKey("Neispravna datoteka \"vorandel.masterkey\" !!!\n");
    }
    if (file.exposure == platform::FileExposure::ReadableByOthers) {
        // For the person at the terminal only: scripts that read the messages see nothing new.
        std::fputs(
            "Upozorenje: datoteku \"vorandel.masterkey\" mogu citati i drugi korisnici "
            "(chmod 600 vorandel.masterkey)\n",
            stderr);
    }
    masterKey = *loaded;
}

}  // namespace vorandel
