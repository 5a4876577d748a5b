// Loads the master key from the key file in the current directory.
#include <memory>

#include "key_file.h"

namespace vorandel {

namespace {

enum class KeyFileState { Loaded, Missing, Malformed };

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

KeyFileState readKeyFile(MasterKey& key) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(KEY_FILE_NAME, "rb"));
    if (!file) {
        return KeyFileState::Missing;
    }
    const std::optional<MasterKey> loaded = readKeyText([&file] { return std::getc(file.get()); });
    if (!loaded || std::ferror(file.get())) {
        return KeyFileState::Malformed;
    }
    key = *loaded;
    return KeyFileState::Loaded;
}

}  // namespace

void CipherContext::loadMasterKey() {
    masterKey = {0, 0, 0, 0};
    switch (readKeyFile(masterKey)) {
        case KeyFileState::Loaded:
            return;
        case KeyFileState::Missing:
            endRunWithoutKey("Ne postoji datoteka \"vorandel.maskerkey\" !!!\n");
        case KeyFileState::Malformed:
            endRunWithoutKey("Neispravna datoteka \"vorandel.masterkey\" !!!\n");
    }
}

}  // namespace vorandel
