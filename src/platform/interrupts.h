// The signals that end a run (Ctrl+C and its kin on Windows), and its crashes: the temporary
// files of the outputs still being written removed and the progress line erased before the
// process ends as it would have anyway, the signals of failed writes ignored, and no core file
// or crash dump of the memory that holds the key.
#pragma once

#include <cstddef>

namespace vorandel::platform {

// Makes every signal whose default action ends the process (Ctrl+C and its kin on Windows)
// remove the temporary files of the outputs still being written before it ends the process
// as it would have anyway. A signal that the process was started to ignore stays ignored.
// Called once, at the start of the program.
void removeTemporaryFilesOnInterrupt();

// Makes the process's memory, which holds the key, stay out of core files and crash dumps;
// best effort. On POSIX systems the process is no longer dumpable and its core size limit is
// 0; on Windows the system's crash reporter takes no dump of it. Called once, at the start of
// the program, before the key is read.
void keepSecretsOutOfCrashDumps();

// Ignores SIGPIPE and SIGXFSZ, so that a closed standard output or a file-size limit makes a
// write fail, to be reported, instead of ending the run. Nothing to do on Windows, where a
// failed write only fails. Called once, at the start of the program.
void ignoreSignalsOfFailedWrites();

// Each thread that may run the interrupt cleanup holds one of these while it runs: the cleanup
// then has a stack of its own even when the thread's stack is used up or very small.
class SignalStack {
  public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

  private:
    void* memory_ = nullptr;
};

// Tells the interrupt cleanup how many characters of progress line stand on the terminal
// now, so that a signal that ends the run erases them as the end of the run would.
void noteProgressWidth(std::size_t width);

}  // namespace vorandel::platform
