// The reference block transform against the published known-answer vectors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cipher/block_bytes.h"
#include "support/files.h"
#include "support/keys.h"

namespace vorandel::test {
namespace {

struct Vector {
    std::string keyDigits;
    Bytes plaintext;
    Bytes ciphertext;
};

// Two digits make a byte: "0aff" gives 0x0A, 0xFF. The `i + 1` bound leaves out an odd last digit
// and copes with an empty string.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A file that does not open gives an empty list and no error, which the count in the test then
// catches.
std::vector<Vector> loadVectors() {
    std::ifstream file(std::string(VORANDEL_TEST_DATA_DIR) + "/blocks.txt");
    std::vector<Vector> vectors;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string key, plaintext, ciphertext;
        fields >> key >> plaintext >> ciphertext;
        vectors.push_back({key, fromHex(plaintext), fromHex(ciphertext)});
    }
    return vectors;
}

TEST(KnownAnswer, EncryptsAndDecryptsEveryVector) {
    const std::vector<Vector> vectors = loadVectors();
    // Without this, an empty list would pass with nothing compared.
    ASSERT_EQ(vectors.size(), 10u);
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.keyDigits);
        ASSERT_EQ(vector.plaintext.size(), BLOCK_BYTES);
        const MasterKey key = keyFromDigits(vector.keyDigits);
        // Each direction is held to the file, not to the other, since matching errors in both
        // would cancel out in a round trip.
        EXPECT_EQ(transformWithKey(key, vector.plaintext, ENCRYPT), vector.ciphertext);
        EXPECT_EQ(transformWithKey(key, vector.ciphertext, DECRYPT), vector.plaintext);
    }
}

}  // namespace
}  // namespace vorandel::test
