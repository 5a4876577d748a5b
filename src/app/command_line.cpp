#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cipher/cipher_context.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/secret_wipe.h"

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
    platform::writeNotice(notices::SEE_HELP);
    return 1;
}

// The name the program was started under, without its folder.
std::string programNameOf(const char* startedAs) {
    const std::string_view name =
        startedAs == nullptr ? std::string_view() : platform::fileNameOf(startedAs);
    return name.empty() ? std::string("vorandel") : std::string(name);
}

// Where to report bugs, as the help's last line; none while the project has no home page.
std::string reportsLine() {
    const std::string_view homePage = VORANDEL_HOMEPAGE;
    return homePage.empty() ? std::string() : "\nReport bugs to: " + std::string(homePage) + "\n";
}

// The project's own help, for --help: how to use the program, under the name it was started
// as. The usage text of a command line that is not accepted stays the fixed one.
bool printHelp(const std::string& name) {
    return platform::writeMessage(
        "Usage: " + name +
        " -crypt FILE [-init]\n"
        "  or:  " +
        name +
        " -decrypt FILE.vorandel\n"
        "  or:  " +
        name +
        " --help | --version\n"
        "\n"
        "Encrypts or decrypts one file under the key in the key file vorandel.masterkey in the\n"
        "current folder.\n"
        "\n"
        "  -crypt FILE      write the encrypted FILE.vorandel beside FILE\n"
        "  -init            after -crypt FILE only: first make a new random key; the key it\n"
        "                   replaces is kept as vorandel.masterkey.~N~\n"
        "  -decrypt FILE    write FILE without its .vorandel (notes.txt.vorandel gives\n"
        "                   notes.txt); another name is cut before its second dot, or with\n"
        "                   fewer than two dots decrypts to izlaz.txt in the current folder\n"
        "  --help           show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "The switches are positional: the first argument is -crypt or -decrypt, the second is\n"
        "always the file name, and -init counts only as the third. An output that exists is\n"
        "replaced only once the new one is complete and on the disk; a file of other bytes that\n"
        "a decryption replaces is first kept as FILE.~N~.\n"
        "\n"
        "Messages, in Croatian, go to standard output; why a step failed, when the system says,\n"
        "and what to do next go to standard error.\n"
        "\n"
        "Exit status: 0 when the operation completed, 1 on any failure and when the command\n"
        "line was not accepted.\n" +
        reportsLine());
}

// The name and version, then copyright and licence, as GNU tools give them.
bool printVersion() {
    return platform::writeMessage(
        "vorandel " VORANDEL_VERSION
        "\n"
        "Copyright (C) 2026 the vorandel authors.\n"
        "License MIT: <https://opensource.org/licenses/MIT>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
}

// Runs the one operation on the run's single cipher context: "-crypt" with `option` "-init"
// or none, or "-decrypt" with any.
int runOperation(const char* operation, const char* fileName, const char* option) {
    CipherContext context{};
    // The key, the subkeys and the last block's values go with the run, whichever way it ends.
    const platform::WipedOnLeaving contextWiped(&context, sizeof context);
    const bool hasOption = option != nullptr;
    if (equals(operation, CRYPT_SWITCH)) {
        if (hasOption && !equals(option, INIT_SWITCH)) {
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

}  // namespace

bool printUsage() {
    return platform::writeMessage(messages::USAGE);
}

// The switches are positional and matched whole: element 1 chooses the operation, element 2
// is always the file name, and element 3 counts only after "-crypt". "--version" and
// "--help" count only as the one argument.
int runCommandLine(int argumentCount, const char* const* arguments) {
    // What was asked for is the text itself: one that cannot be written is a failure.
    if (argumentCount == 2 && equals(arguments[1], VERSION_SWITCH)) {
        return printVersion() ? 0 : 1;
    }
    if (argumentCount == 2 && equals(arguments[1], HELP_SWITCH)) {
        return printHelp(programNameOf(arguments[0])) ? 0 : 1;
    }
    if (argumentCount < 3 || argumentCount > 4) {
        return usageFailure();
    }
    const char* operation = arguments[1];
    const char* fileName = arguments[2];
    const bool hasOption = argumentCount == 4;

    const int result = runOperation(operation, fileName, hasOption ? arguments[3] : nullptr);
    // What the calls of the run left on the stack goes with the key.
    platform::wipeUsedStack();
    return result;
}

}  // namespace vorandel
