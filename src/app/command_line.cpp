#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "cipher/cipher_context.h"
#include "platform/platform.h"

namespace vorandel {

namespace {

constexpr char CRYPT_SWITCH[] = "-crypt";
constexpr char DECRYPT_SWITCH[] = "-decrypt";
constexpr char INIT_SWITCH[] = "-init";
constexpr char VERSION_SWITCH[] = "--version";
constexpr char HELP_SWITCH[] = "--help";

bool equals(const char* argument, const char* text) {
    return std::strcmp(argument, text) == 0;
}

int usageFailure() {
    printUsage();
    return 1;
}

}  // namespace

bool printUsage() {
    return platform::writeMessage(
        "Koristenje programa:\n\t"
        "vorandel.exe <k/d> <file> <optional>\n\t"
        "<k/d>: -crypt, -decrypt\n\t"
        "<file>: ime datoteke koja se kriptira ili dekriptira\n\t"
        "<optional>: -init => kod kriptiranja, generira novi kljuc\n\n");
}

// The switches are positional and matched whole: element 1 chooses the operation, element 2
// is always the file name, and element 3 counts only after "-crypt". "--version" and
// "--help" count only as the one argument.
int runCommandLine(int argumentCount, const char* const* arguments) {
    // What was asked for is the text itself: one that cannot be written is a failure.
    if (argumentCount == 2 && equals(arguments[1], VERSION_SWITCH)) {
        return platform::writeMessage("vorandel " VORANDEL_VERSION "\n") ? 0 : 1;
    }
    if (argumentCount == 2 && equals(arguments[1], HELP_SWITCH)) {
        return printUsage() ? 0 : 1;
    }
    if (argumentCount < 3 || argumentCount > 4) {
        return usageFailure();
    }
    const char* operation = arguments[1];
    const char* fileName = arguments[2];
    const bool hasOption = argumentCount == 4;

    CipherContext context{};
    // The key, the subkeys and the last block's values go with the run, whichever way it ends.
    const platform::WipedOnLeaving contextWiped(&context, sizeof context);
    if (equals(operation, CRYPT_SWITCH)) {
        if (hasOption && !equals(arguments[3], INIT_SWITCH)) {
            return usageFailure();
        }
        if (hasOption) {
            context.generateMasterKey();
        }
        context.loadMasterKey();
        context.expandKey();
        return context.encryptFile(fileName);
    }
    if (equals(operation, DECRYPT_SWITCH)) {
        context.loadMasterKey();
        context.expandKey();
        return context.decryptFile(fileName);
    }
    return usageFailure();
}

}  // namespace vorandel
