// The whole-block transform: whitening, four rounds of state rotation and round function, a
// last rotation, and whitening again. Decryption runs the same steps; only the cursor's start
// and the form in which fetchSubkeys hands out the subkeys differ.
#include "cipher_internal.h"

namespace vorandel {

void CipherContext::whiten() {
    state[0] = input[0] + registers[0];
    state[1] = input[1] ^ registers[1];
    state[2] = input[2] ^ registers[2];
    state[3] = input[3] + registers[3];
}

void CipherContext::runRounds(std::int32_t roundCount, Direction direction) {
    for (std::int32_t round = 0; round < roundCount; ++round) {
        fetchSubkeys(direction, 1);
        rotateState();
        fetchSubkeys(direction, ROUND_KEY_COUNT);
        roundFunction();
    }
}

void CipherContext::mixHalf(std::uint32_t amountSource, int firstRegister) {
    int nextRegister = firstRegister;
    for (const MixStep& mix : MIX_STEPS) {
        rotAmount = (amountSource >> mix.shift) & mix.fieldMask;
        if (mix.high) {
            rotateHigh31();
        } else {
            rotateLow31();
        }
        if (mix.addsKey) {
            accumulator += registers[nextRegister++];
        }
    }
}

// Changes state[0] and state[2] by the same word, and state[1] and state[3] by the same word,
// so mixA and mixB survive it and a second application undoes the first.
void CipherContext::roundFunction() {
    mixA = state[0] ^ state[2];
    mixB = state[1] ^ state[3];

    accumulator = mixB;
    mixHalf(mixA, 0);
    outA = accumulator;

    accumulator = mixA;
    mixHalf(outA, HALF_KEY_COUNT);
    outB = accumulator;

    state[0] ^= outA;
    state[2] ^= outA;
    state[1] ^= outB;
    state[3] ^= outB;
}

void CipherContext::processBlock(Direction direction) {
    cursor = direction == ENCRYPT ? 0 : LAST_SUBKEY;
    fetchSubkeys(direction, WHITENING_KEY_COUNT);
    whiten();
    runRounds(ROUND_COUNT, direction);
    fetchSubkeys(direction, 1);
    rotateState();
    input = state;
    fetchSubkeys(direction, WHITENING_KEY_COUNT);
    whiten();
    output = state;
}

}  // namespace vorandel
