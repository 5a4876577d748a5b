// The cipher context: the one record that holds the master key, the expanded subkeys and
// every intermediate value of the block transform, together with all its operations.
//
// The engine's operations pass operands to one another through the record's fields rather
// than through arguments, so a record serves one block transform at a time. This form is the
// reference every faster path of the program is checked against, bit for bit.
#pragma once

#include <array>
#include <cstdint>

namespace vorandel {

// 128 bits as four words w[0]..w[3]. Sixteen file bytes make a block by reading bytes 0-3,
// 4-7, 8-11 and 12-15 as little-endian words; for the 128-bit state rotation w[0] is the most
// significant word.
using Block = std::array<std::uint32_t, 4>;

// Filled from the 32 key digits, masterKey[0] first, each word's most significant digit first.
using MasterKey = std::array<std::uint32_t, 4>;

inline constexpr int SUBKEY_COUNT = 61;
using SubkeyTable = std::array<std::uint32_t, SUBKEY_COUNT>;

// 0 encrypts; any non-zero value decrypts.
using Direction = std::int32_t;
inline constexpr Direction ENCRYPT = 0;
inline constexpr Direction DECRYPT = 1;

inline constexpr int ROUND_COUNT = 4;
inline constexpr int REGISTER_COUNT = 12;

// Turns a rotation subkey into the one whose state rotation undoes it: the low 7 bits become
// 128 minus themselves, the bits above bit 6 stay. Uses no field of the record.
// (cipher/subkey_fetch.cpp)
std::uint32_t invertRotation(std::uint32_t k);

struct CipherContext {
    MasterKey masterKey;
    SubkeyTable subkeys;
    std::array<std::uint32_t, REGISTER_COUNT> registers;
    Block input;
    Block state;
    Block output;
    std::uint32_t mixA;
    std::uint32_t mixB;
    std::uint32_t outB;
    std::uint32_t outA;
    std::int32_t cursor;
    std::uint32_t rotAmount;
    std::uint32_t accumulator;

    // Key store (keystore/key_generator.cpp, keystore/key_loader.cpp). Both end the process
    // with status 1 after printing their message when the key file cannot be read, is
    // malformed, or cannot be written.
    void generateMasterKey();
    void loadMasterKey();

    // Key schedule (cipher/key_schedule.cpp): fills subkeys from masterKey and sets cursor
    // to 0.
    void expandKey();
    std::uint32_t makeSubkey(std::uint32_t a, std::uint32_t b) const;

    // Copies the next `count` subkeys into registers, in the form the step needs for the
    // given direction, and moves the cursor (cipher/subkey_fetch.cpp).
    void fetchSubkeys(Direction direction, std::int32_t count);

    // Rotation primitives (cipher/rotation.cpp).
    void rotateState();
    void rotateHigh31();
    void rotateLow31();

    // Round function and block transform (cipher/block_transform.cpp).
    void whiten();
    void runRounds(std::int32_t roundCount, Direction direction);
    void roundFunction();
    void processBlock(Direction direction);

    // File transformer (filecrypt/encrypt_file.cpp, filecrypt/decrypt_file.cpp): 0 on
    // success, 1 on failure (already reported on standard output).
    int encryptFile(const char* name);
    int decryptFile(const char* name);

  private:
    // One half of roundFunction: rotates and adds into accumulator under rotation amounts
    // taken from amountSource and six registers starting at firstRegister
    // (cipher/block_transform.cpp).
    void mixHalf(std::uint32_t amountSource, int firstRegister);
};

}  // namespace vorandel
