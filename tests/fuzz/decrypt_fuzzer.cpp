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
    vorandel::CipherContext context{};
    context.masterKey = {0x8d116ece, 0x1738f7d9, 0x3d9c1724, 0x11e20b8f};
    context.expandKey();
    return context.subkeys;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The encrypted file of `plaintext` as processBlock makes it, block by block.
std::string encryptedFile(vorandel::CipherContext& context, std::string plaintext) {
    plaintext += static_cast<char>(vorandel::PADDING_MARKER);
    plaintext.resize((plaintext.size() + 15) / 16 * 16, '\0');
    for (std::size_t at = 0; at < plaintext.size(); at += 16) {
        auto* block = reinterpret_cast<unsigned char*>(&plaintext[at]);
        context.input = vorandel::loadBlock(block);
        context.processBlock(vorandel::ENCRYPT);
        vorandel::storeBlock(context.output, block);
    }
    return plaintext;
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

    const unsigned workers = size == 0 ? 1 : 1 + data[0] % 3;
    const vorandel::TransferPlan plan{vorandel::fastestVariant(), 64, 48, workers};
    const vorandel::FileStatus status = vorandel::decryptNamedFile(subkeys, input.c_str(), plan);
    if (status == vorandel::FileStatus::BadCiphertext) {
        if (::access(output.c_str(), F_OK) == 0) {
            std::abort();  // a rejected file left an output behind
        }
        return 0;
    }
    if (status != vorandel::FileStatus::Done) {
        std::abort();
    }
    vorandel::CipherContext context{};
    context.subkeys = subkeys;
    if (encryptedFile(context, readWhole(output)) != bytes.substr(0, size / 16 * 16)) {
        std::abort();
    }
    return 0;
}
