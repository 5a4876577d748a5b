// Scratch folders and the files in them: made and removed, listed, read and written whole,
// the program's temporary files among them, and deterministic data to fill them with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorandel::test {

using Bytes = std::string;  // file contents, byte for byte

// Where a scratch folder lies: the system's temporary folder, or a file system in memory
// (Linux's /dev/shm, which wine reaches as Z:\dev\shm) for tests that check only bytes and
// make thousands of outputs, each synced to the disk before it takes its name: on a busy disk
// that took minutes. Where there is none, the second is the first.
enum class ScratchPlace { TemporaryFolder, Memory };

// A fresh, empty folder that is removed with everything in it when the object goes away.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(ScratchPlace place = ScratchPlace::TemporaryFolder);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

// The names of the entries in a folder, sorted; subfolders are not entered.
std::vector<std::string> entriesOf(const std::filesystem::path& directory);

// Every entry of a folder with what it holds: a file's bytes, a link's target after "-> ", a
// subfolder's "<folder>". Two of these taken before and after a run tell whether it changed,
// added or removed anything.
std::map<std::string, Bytes> contentsOf(const std::filesystem::path& directory);

// Whether `name` is one that the program gives its temporary files: vorandel-<16 hex>.tmp.
bool isTemporaryName(const std::string& name);

// The temporary files in a folder, sorted.
std::vector<std::string> temporaryFilesIn(const std::filesystem::path& directory);

// Waits, for up to 20 seconds, until a temporary file appears in the folder.
bool waitForTemporaryFile(const std::filesystem::path& directory);

// Waits, for up to 20 seconds, until `path` exists.
bool waitForFile(const std::filesystem::path& path);

// The first word of a small system file, such as /etc/machine-id; empty when it cannot be read.
std::string firstWordOf(const std::filesystem::path& path);

// A file's permission bits, the set-id and sticky bits among them.
unsigned permissionBits(const std::filesystem::path& path);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& contents);

// Deterministic pseudo-random bytes, so that a failing case can be rerun.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

}  // namespace vorandel::test
