// Loads the master key from the key file in the current directory.
#include <cstdio>
#include <optional>

#include "key_file.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/platform.h"
#include "run_without_key.h"

namespace vorandel {

namespace {

// A key file is 102 bytes; this leaves ample room for the white space the reader allows, and
// keeps a huge or endless file from holding the run up.
constexpr std::size_t KEY_FILE_READ_LIMIT = 64 * 1024;

// Why a key file cannot serve, and what the user can do about it where the system's reason
// does not say.
struct Refusal {
    const char* message;   // messages.h
    const char* nextStep;  // notices.h, or null
};

constexpr Refusal NO_KEY_IN_IT{messages::MALFORMED_KEY, notices::RESTORE_KEY};

// Why a key file that was read cannot serve: someone else may have chosen the key, and would
// then read everything encrypted under it, or it holds no key. Nothing when it serves.
std::optional<Refusal> refusalOf(const platform::SmallFile& file) {
    switch (file.status) {
        case platform::SmallFileStatus::Read:
            break;
        case platform::SmallFileStatus::Missing:
            return Refusal{messages::MISSING_KEY, notices::FIND_OR_MAKE_KEY};
        case platform::SmallFileStatus::Unreadable:
            // The system's reason says why it cannot be opened.
            return Refusal{messages::UNREADABLE_KEY, nullptr};
        case platform::SmallFileStatus::NotRegular:
            return NO_KEY_IN_IT;
    }
    if (file.exposure == platform::FileExposure::ControlledByOthers || !file.openFolder.empty()) {
        return Refusal{messages::NOT_PROTECTED, notices::PROTECT_KEY};
    }
    return std::nullopt;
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
    std::optional<Refusal> refusal = refusalOf(file);
    if (!refusal && !parseKeyFile(file.bytes, masterKey)) {
        refusal = NO_KEY_IN_IT;
    }
    // The key's text has served once the key is read, whether the run goes on or not.
    platform::wipeSecret(file.bytes.data(), file.bytes.size());
    if (refusal) {
        platform::wipeSecret(masterKey);
        endRunWithoutKey(refusal->message, {KEY_FILE_NAME, file.error, {}}, refusal->nextStep);
    }
    if (file.exposure == platform::FileExposure::ReadableByOthers) {
        warnThatOthersMayRead(file.permissionsKept);
    }
}

}  // namespace vorandel
