// What encryption and decryption share: opening the input and the output that will replace
// the target, the workers' share of a large input, the input as the sequential pass reads
// it on, and putting the finished output in the target's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cipher/bulk_transform.h"
#include "file_operations.h"
#include "file_status.h"
#include "output/replacing_output.h"
#include "platform/platform.h"
#include "progress_line.h"
#include "writeback_pacer.h"

namespace vorandel {

// The input read on from where it stands. A regular file that ends before the size it had
// when the run began, and is found smaller than that once its end is confirmed, has shrunk
// under the run: that is a read failure, never a shorter output. One that holds less than its
// size says, as pseudo-files do (a sysfs attribute says 4096), ends where its bytes end.
class SequentialInput {
  public:
    SequentialInput(platform::InputFile& file, std::string name,
                    std::optional<std::uint64_t> inputSize, std::uint64_t position,
                    ProgressLine& progress)
        : file_(file),
          name_(std::move(name)),
          inputSize_(inputSize),
          position_(position),
          progress_(progress) {}

    platform::IoResult read(unsigned char* buffer, std::size_t size);

    // Why the last read that failed did.
    const platform::SystemError& failure() const { return failure_; }

  private:
    platform::InputFile& file_;
    const std::string name_;
    const std::optional<std::uint64_t> inputSize_;
    std::uint64_t position_;
    ProgressLine& progress_;
    platform::SystemError failure_;
};

// One file operation, in the order it runs: start() opens the two files and lets the workers
// process the leading chunks of a large input; then the direction's sequential pass reads
// the rest from rest(), writes the end of the output with write() and commits it.
class FileTransfer {
  public:
    FileTransfer(const SubkeyTable& subkeys, Direction direction, const TransferPlan& plan);

    // open(), then processLeadingChunks(): Done when the sequential pass may go on.
    FileStatus start(const char* inputName, const std::string& outputName);

    const BulkTransform& transform() const { return transform_; }
    std::size_t pieceBytes() const { return plan_.singlePassPieceBytes; }
    SequentialInput& rest() { return *rest_; }

    // Writes the next bytes of the output, after those already written, and paces their
    // writeback.
    bool write(const unsigned char* data, std::size_t size);

    // Puts the finished output in the target's place: a key it replaces is kept as a backup,
    // and so is a file of other bytes that a decrypted output replaces, which might hold work
    // done since the file was encrypted. Encryption replaces an older ciphertext, whose
    // plaintext is its input.
    FileStatus commit();

    // The operation's result for `status`, with the reason the system gave where it failed.
    FileResult result(FileStatus status) const;

  private:
    // Opens the input and, once it is found to be another file than the target, the output
    // that will replace the target. Done when both are ready; otherwise the reason, and no
    // file was created.
    FileStatus open(const char* inputName, const std::string& outputName);

    // Processes the leading chunks of a large regular input on the workers, and leaves both
    // files after them; does nothing for any other input.
    FileStatus processLeadingChunks();

    platform::CommitResult commitOutput();

    const BulkTransform transform_;
    const TransferPlan plan_;
    std::string inputName_;
    platform::SystemError leadingReadFailure_;
    std::optional<platform::InputFile> input_;
    std::optional<platform::ReplacingOutput> output_;
    std::optional<WritebackPacer> writeback_;
    std::uint64_t written_ = 0;  // the bytes of the output written so far, in order
    std::optional<std::uint64_t> inputSize_;
    std::optional<ProgressLine> progress_;
    std::optional<SequentialInput> rest_;
    // The output is a key file: owner-only, and the key it replaces is kept as a backup.
    bool keyOutput_ = false;
    // A decryption's output keeps the file it replaces when that holds other bytes.
    const bool keepsReplacedFile_;
    std::string outputName_;
    std::string keptBackup_;  // the path of that backup, once it is made
};

}  // namespace vorandel
