/*
 * Key expansion and block processing each use a CipherContext of their own and share only the
 * subkey table, so one expansion serves many calls; a file is padded first, then encrypted in
 * place.
 */
#include "reference.h"

#include "cipher/block_bytes.h"

namespace vorandel::reference {

namespace {
constexpr char PADDING_MARKER = '\x80';
}  // namespace

SubkeyTable expandedKey(const MasterKey& key) {
    CipherContext context{};
    context.masterKey = key;
    context.expandKey();
    return context.subkeys;
}

void processBlocks(const SubkeyTable& subkeys, unsigned char* bytes, std::size_t size,
                   Direction direction) {
    CipherContext context{};
    context.subkeys = subkeys;
    for (std::size_t at = 0; at + BLOCK_BYTES <= size; at += BLOCK_BYTES) {
        context.input = loadBlock(bytes + at);
        context.processBlock(direction);
        storeBlock(context.output, bytes + at);
    }
}

std::string encryptedFile(const SubkeyTable& subkeys, const std::string& plaintext) {
    std::string padded = plaintext + PADDING_MARKER;
    // The marker needs a byte even after a full last block: 15 bytes pad to 16, but 16 pad to 32.
    padded.resize((plaintext.size() / BLOCK_BYTES + 1) * BLOCK_BYTES, '\0');
    processBlocks(subkeys, reinterpret_cast<unsigned char*>(padded.data()), padded.size(), ENCRYPT);
    return padded;
}

}  // namespace vorandel::reference
