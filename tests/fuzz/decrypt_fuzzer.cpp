// Any bytes as a file to decrypt, under a fixed key: never a crash, and either a clean
// rejection that leaves no output, or a plaintext whose encryption is the input's full
// blocks. The first byte also picks how many workers share the file out.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cipher/block_bytes.h"
#include "filecrypt/file_operations.h"
#include "filecrypt/padding.h"
#include "reference.h"

namespace {

// A folder of its own for the fuzzer's files, removed when the fuzzer ends.
class WorkFolder {
  public:
    WorkFolder() {
        // In memory where there is a tmpfs for it: every run syncs its output. No dot in the
        // name, since the output name is cut at dots.
        std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/vorandelfuzzXXXXXX"
                                                              : "/tmp/vorandelfuzzXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~WorkFolder() { std::filesystem::remove_all(path_); }

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

const std::string& workFolder() {
    static const WorkFolder folder;
    return folder.path();
}

vorandel::SubkeyTable fixedSubkeys() {
    return vorandel::reference::expandedKey({0x8d116ece, 0x1738f7d9, 0x3d9c1724, 0x11e20b8f});
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorandel::SubkeyTable subkeys = fixedSubkeys();
    const std::string input = workFolder() + "/data.x.vorandel";
    const std::string output = workFolder() + "/data.x";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file << bytes;
    }
    ::unlink(output.c_str());

    const unsigned workers = size == 0 ? 0 : data[0] % 3;
    const vorandel::TransferPlan plan{vorandel::fastestVariant(), 64, 48, workers, 2};
    const vorandel::FileStatus status =
        vorandel::decryptNamedFile(subkeys, input.c_str(), plan).status;
    if (status == vorandel::FileStatus::BadCiphertext) {
        if (::access(output.c_str(), F_OK) == 0) {
            std::abort();  // a rejected file left an output behind
        }
        return 0;
    }
    if (status != vorandel::FileStatus::Done) {
        std::abort();
    }
    if (vorandel::reference::encryptedFile(subkeys, readWhole(output)) !=
        bytes.substr(0, size / 16 * 16)) {
        std::abort();
    }
    return 0;
}
