// Any subkey table and any blocks: every kernel of the bulk transform gives what
// processBlock gives, block for block, in both directions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher/block_bytes.h"
#include "cipher/bulk_transform.h"
#include "reference.h"

namespace {

// The front of the fuzz input fills the subkey table, four bytes to a subkey; whole blocks are
// taken from what follows.
constexpr std::size_t TABLE_BYTES = vorandel::SUBKEY_COUNT * 4;

// Takes the blocks by value, so the in-place transform leaves the caller's copy as it was for the
// next direction.
std::vector<unsigned char> referenceTransform(const vorandel::SubkeyTable& subkeys,
                                              std::vector<unsigned char> bytes,
                                              vorandel::Direction direction) {
    vorandel::reference::processBlocks(subkeys, bytes.data(), bytes.size(), direction);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unsigned char table[TABLE_BYTES] = {};
    // An input shorter than the table leaves the remaining bytes zero.
    std::memcpy(table, data, size < TABLE_BYTES ? size : TABLE_BYTES);
    vorandel::SubkeyTable subkeys{};
    for (std::size_t i = 0; i < subkeys.size(); ++i) {
        subkeys[i] = vorandel::loadLittleEndian32(table + 4 * i);
    }
    // Compared before subtracting, since the unsigned difference would wrap for a short input.
    const std::size_t rest = size > TABLE_BYTES ? size - TABLE_BYTES : 0;
    // A partial block at the end is dropped: 37 bytes give 2 blocks and leave 5 unused.
    const std::size_t blockCount = rest / vorandel::BLOCK_BYTES;
    const std::vector<unsigned char> blocks(data + (size - rest),
                                            data + (size - rest) + blockCount * 16);

    for (vorandel::Direction direction : {vorandel::ENCRYPT, vorandel::DECRYPT}) {
        const std::vector<unsigned char> expected = referenceTransform(subkeys, blocks, direction);
        for (vorandel::BulkVariant variant : vorandel::builtVariants()) {
            if (!vorandel::isAvailable(variant)) {
                continue;
            }
            // A fresh copy for each kernel, because processBlocks overwrites its buffer.
            std::vector<unsigned char> actual = blocks;
            // Counts in blocks, where the reference call counts in bytes.
            vorandel::BulkTransform(subkeys, direction, variant)
                .processBlocks(actual.data(), blockCount);
            if (actual != expected) {
                std::abort();
            }
        }
    }
    return 0;
}
