// What the end-to-end tests share: the program's messages, and a scratch folder holding the
// key file of KEY_DIGITS and a small text, with the suites that start from it, one for each
// concern.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"

namespace vorandel::test {

// The messages, as the program takes them (platform/messages.h). The key file's unreadable
// message is left to openFailed("vorandel.masterkey"), so that the two are held to each other.
using messages::BAD_CIPHERTEXT;
using messages::KEY_NOT_CREATED;
using messages::MALFORMED_KEY;
using messages::MISSING_KEY;
using messages::NO_RANDOM;
using messages::NOT_PROTECTED;
using messages::openFailed;
using messages::OUT_OF_MEMORY;
using messages::OUTPUT_IS_INPUT;
using messages::READ_FAILED;
using messages::USAGE;
using messages::WRITE_FAILED;

class ProgramRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(dir_ / "notes.txt", NOTES);
    }

    RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runVorandel(dir_.path(), arguments, options);
    }

    // The encrypted file the format prescribes for `plaintext` under `digits`.
    static Bytes encrypted(const Bytes& plaintext, const std::string& digits = KEY_DIGITS) {
        return encryptedFile(keyFromDigits(digits), plaintext);
    }

    // Whole blocks encrypted as they stand, for ciphertexts whose last block is malformed.
    static Bytes encryptedBlocks(const Bytes& blocks) {
        return transformWithKey(keyFromDigits(KEY_DIGITS), blocks, ENCRYPT);
    }

    // The folder holds these entries and no others.
    void expectEntries(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.entries(), names);
    }

    // Runs the program with system calls failing as failingSyscalls says.
    RunResult runFailing(const std::string& syscalls, const std::string& error,
                         const std::vector<std::string>& arguments, const std::string& when = {},
                         const std::string& path = {}) {
        RunOptions options;
        options.wrapper = failingSyscalls(syscalls, error, when, path);
        return run(arguments, options);
    }

    ScratchDirectory dir_;
    const Bytes NOTES = "Sastanak u petak u 10 sati, soba 3.\nPonijeti izvjestaj.\n";
};

// What the program accepts on its command line, what it prints, and to which stream.
class CommandLine : public ProgramRuns {};
// Which key files a run takes its key from, and which it refuses.
class KeyLoading : public ProgramRuns {};
// -init: the new key, and every key it replaces kept.
class NewKeys : public ProgramRuns {};
// The lock file by which runs that keep backups take turns: which leftover is taken, the races
// on its name, and what others put under the names it and the key use.
class LockFiles : public ProgramRuns {};
// Where outputs go, under which names, with which permissions and times.
class Outputs : public ProgramRuns {};
// Ciphertexts that are not what a run of the program writes.
class BadCiphertext : public ProgramRuns {};
// A decrypted output over a file that holds other bytes, which is kept as a numbered backup.
class ReplacedFiles : public ProgramRuns {};
// What a failure that the system's reason does not explain tells the user to do next.
class NextSteps : public ProgramRuns {};

}  // namespace vorandel::test
