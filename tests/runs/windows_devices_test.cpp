// Names that Win32 takes for devices rather than files: NUL, CON, AUX, PRN, COM1 to COM9 and
// LPT1 to LPT9, with any extension (as wine and Windows before 11 take them), and a device
// named outright as \\.\NAME. A serial port read as an input never ends and NUL reads as
// empty; neither is a file to encrypt, decrypt or replace.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "output/replacing_output.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

using namespace std::chrono_literals;

class WindowsDevices : public ProgramRuns {
  protected:
    // The run, ended if it has not ended by itself within a time no run here needs.
    RunResult runBounded(const std::vector<std::string>& arguments) {
        RunningVorandel running(dir_.path(), arguments);
        std::future<RunResult> finished =
            std::async(std::launch::async, [&running] { return running.wait(); });
        if (finished.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the run did not end";
            running.signal(9);
        }
        return finished.get();
    }
};

// Refused at once, before any device is opened, with the open message and the reason.
TEST_F(WindowsDevices, ADeviceIsNoInput) {
    const std::pair<std::string, std::string> cases[] = {
        {"-decrypt", "AUX.vorandel"}, {"-decrypt", "COM1.vorandel"}, {"-crypt", "aux.txt"},
        {"-decrypt", "NUL.vorandel"}, {"-crypt", "LPT1.txt"},        {"-crypt", "CON"},
        {"-crypt", "prn.a.b"},        {"-crypt", "\\\\.\\COM1"},     {"-decrypt", "\\\\.\\NUL"},
    };
    for (const auto& [operation, input] : cases) {
        SCOPED_TRACE(operation + " " + input);
        const RunResult result = runBounded({operation, input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed(input));
        EXPECT_EQ(result.errors, "vorandel: " + input + ": a device, not a file on a disk\n");
    }
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

// A pipe is no file on a disk either: the name does not show it, the open file does.
TEST_F(WindowsDevices, APipeIsNoInput) {
    const std::string pipe =
        "\\\\.\\pipe\\vorandel-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(platform::fileSystemPath(pipe).c_str(), PIPE_ACCESS_OUTBOUND,
                           PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const RunResult result = runBounded({"-crypt", pipe});
    ::CloseHandle(server);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed(pipe));
    EXPECT_EQ(result.errors, "vorandel: " + pipe + ": a device, not a file on a disk\n");
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

// An output under a device's name is refused before its temporary file is made: a rename onto
// NUL would have thrown the output away.
TEST(WindowsDeviceOutputs, ADeviceIsNoOutput) {
    ScratchDirectory dir;
    for (const std::string name : {"NUL", "com1", "Aux.txt", "LPT9.x.y", "CONOUT$"}) {
        SCOPED_TRACE(name);
        const platform::ReplacingOutput output((dir.path().u8string() + "\\" + name).c_str(),
                                               platform::OWNER_ONLY);
        EXPECT_FALSE(output.isOpen());
        EXPECT_TRUE(output.failure().known());
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
    const platform::ReplacingOutput output("\\\\.\\NUL", platform::OWNER_ONLY);
    EXPECT_FALSE(output.isOpen());
}

}  // namespace
}  // namespace vorandel::test
