// Loads the master key from the key file in the current directory.
#include <optional>
#include <string>

#include "key_file.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/secret_wipe.h"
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
    std::string nextStep;  // notices.h, or empty
};

Refusal noKeyInIt() {
    return {messages::MALFORMED_KEY, notices::RESTORE_KEY};
}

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
            return Refusal{messages::UNREADABLE_KEY, {}};
        case platform::SmallFileStatus::NotRegular:
            return noKeyInIt();
    }
    const bool keyOpen = file.exposure == platform::FileExposure::ControlledByOthers;
    // The hint names the folder where that is what others may write.
    if (!file.openFolder.empty()) {
        return Refusal{messages::NOT_PROTECTED,
                       notices::protectKeyFolder(file.openFolder, keyOpen)};
    }
    if (keyOpen) {
        return Refusal{messages::NOT_PROTECTED, notices::PROTECT_KEY};
    }
    return std::nullopt;
}

}  // namespace

void CipherContext::loadMasterKey() {
    masterKey = {0, 0, 0, 0};
    platform::SmallFile file = platform::readSmallFile(KEY_FILE_NAME, KEY_FILE_READ_LIMIT);
    std::optional<Refusal> refusal = refusalOf(file);
    if (!refusal && !parseKeyFile(file.bytes, masterKey)) {
        refusal = noKeyInIt();
    }
    // The key's text has served once the key is read, whether the run goes on or not.
    platform::wipeSecret(file.bytes.data(), file.bytes.size());
    if (refusal) {
        platform::wipeSecret(masterKey);
        endRunWithoutKey(refusal->message, {KEY_FILE_NAME, file.error, {}},
                         refusal->nextStep.empty() ? nullptr : refusal->nextStep.c_str());
    }
    // For the person at the terminal only: scripts that read the messages see nothing new.
    if (file.exposure == platform::FileExposure::ReadableByOthers) {
        platform::writeNotice(file.permissionsKept ? notices::KEY_READABLE
                                                   : notices::KEY_READABLE_ON_THIS_DISK);
    }
}

}  // namespace vorandel
