// Loads the master key from the key file in the current directory.
#include <cstdio>

#include "key_file.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

// A key file is 102 bytes; this leaves ample room for the white space the reader allows, and
// keeps a huge or endless file from holding the run up.
constexpr std::size_t KEY_FILE_READ_LIMIT = 64 * 1024;

// Why a key file that was read cannot serve: someone else may have chosen the key, and would
// then read everything encrypted under it, or it holds no key. Null when it serves.
const char* refusalOf(const platform::SmallFile& file) {
    switch (file.status) {
        case platform::SmallFileStatus::Read:
            break;
        case platform::SmallFileStatus::Missing:
            return messages::MISSING_KEY;
        case platform::SmallFileStatus::Unreadable:
            return messages::UNREADABLE_KEY;
        case platform::SmallFileStatus::NotRegular:
            return messages::MALFORMED_KEY;
    }
    if (file.exposure == platform::FileExposure::ControlledByOthers) {
        return messages::NOT_PROTECTED;
    }
    return nullptr;
}

// For the person at the terminal only: scripts that read the messages see nothing new. On a
// disk that keeps no permissions no chmod helps, so the advice is to move the key.
void warnThatOthersMayRead(bool permissionsKept) {
    std::fputs(permissionsKept
                   ? "Upozorenje: datoteku \"vorandel.masterkey\" mogu citati i drugi korisnici "
                     "(chmod 600 vorandel.masterkey)\n"
                   : "Upozorenje: datoteku \"vorandel.masterkey\" mogu citati i drugi korisnici "
                     "(ovaj disk ne cuva dozvole: drzite kljuc na disku koji ih cuva)\n",
               stderr);
}

}  // namespace

void CipherContext::loadMasterKey() {
    masterKey = {0, 0, 0, 0};
    platform::SmallFile file = platform::readSmallFile(KEY_FILE_NAME, KEY_FILE_READ_LIMIT);
    const char* refusal = refusalOf(file);
    if (refusal == nullptr && !parseKeyFile(file.bytes, masterKey)) {
        refusal = messages::MALFORMED_KEY;
    }
    // The key's text has served once the key is read, whether the run goes on or not.
    platform::wipeSecret(file.bytes.data(), file.bytes.size());
    if (refusal != nullptr) {
        platform::wipeSecret(masterKey);
        endRunWithoutKey(refusal, {KEY_FILE_NAME, file.error, {}});
    }
    if (file.exposure == platform::FileExposure::ReadableByOthers) {
        warnThatOthersMayRead(file.permissionsKept);
    }
}

}  // namespace vorandel
