// The proof's cases: the encryption and the decryption schedule of a fixed set of subkeys
// over enough blocks for every path a kernel has (its widest group of lane sets, a single
// lane set, and the blocks left over), then schedules whose state rotations take, between
// them, every amount from 0 to 127, over fewer blocks. About 800 blocks in all, 12 KiB: each
// of the 32 or 16 amounts of each step of the 31-bit rotations, which come from the data,
// turns up hundreds of times among them. Nothing here is secret: the subkeys come from a
// fixed sequence.
#include "kernel_proof.h"

#include <cstdint>

#include "block_bytes.h"

namespace vorandel {

namespace {

// More than the widest group any kernel takes at once (5 lane sets of 16 blocks), a lane
// set more, and 5 blocks more.
constexpr std::size_t FULL_CASE_BLOCKS = 6 * 16 + 16 + 5;
// One lane set of 16 (two of 8), and 5 blocks more.
constexpr std::size_t ROTATION_CASE_BLOCKS = 16 + 5;
constexpr std::uint32_t STATE_ROTATION_AMOUNTS = ROTATION_BITS + 1;

// A fixed sequence of words (xorshift32): the same blocks and subkeys in every run.
class WordSequence {
  public:
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

  private:
    std::uint32_t state_ = 0x9E3779B9u;
};

struct ProofCase {
    BulkSchedule schedule;
    std::size_t blockCount;
};

std::vector<ProofCase> proofCases(WordSequence& words) {
    SubkeyTable subkeys{};
    for (std::uint32_t& subkey : subkeys) {
        subkey = words.next();
    }
    std::vector<ProofCase> cases(2);
    makeBulkSchedule(subkeys, ENCRYPT, cases[0].schedule);
    makeBulkSchedule(subkeys, DECRYPT, cases[1].schedule);
    cases[0].blockCount = cases[1].blockCount = FULL_CASE_BLOCKS;
    std::uint32_t amount = 0;
    for (Direction direction = ENCRYPT; amount < STATE_ROTATION_AMOUNTS; direction ^= 1) {
        ProofCase rotations{};
        makeBulkSchedule(subkeys, direction, rotations.schedule);
        for (std::uint32_t& bits : rotations.schedule.rotationBits) {
            bits = amount++ % STATE_ROTATION_AMOUNTS;
        }
        rotations.blockCount = ROTATION_CASE_BLOCKS;
        cases.push_back(rotations);
    }
    return cases;
}

// What `kernel` makes of every case's blocks, one case after another.
std::vector<unsigned char> proofOutput(kernels::Kernel kernel) {
    WordSequence words;
    const std::vector<ProofCase> cases = proofCases(words);
    std::vector<unsigned char> output;
    for (const ProofCase& proofCase : cases) {
        const std::size_t start = output.size();
        output.resize(start + proofCase.blockCount * BLOCK_BYTES);
        for (std::size_t at = start; at < output.size(); at += WORD_BYTES) {
            storeLittleEndian32(words.next(), output.data() + at);
        }
        kernel(proofCase.schedule, output.data() + start, proofCase.blockCount);
    }
    return output;
}

}  // namespace

std::vector<BulkVariant> provenVariants(const std::vector<KernelCandidate>& candidates) {
    std::vector<BulkVariant> proven;
    if (!candidates.empty()) {
        const std::vector<unsigned char> expected = proofOutput(kernels::processBlocksPortable);
        for (const KernelCandidate& candidate : candidates) {
            if (proofOutput(candidate.kernel) == expected) {
                proven.push_back(candidate.variant);
            }
        }
    }
    proven.push_back(BulkVariant::Portable);
    return proven;
}

}  // namespace vorandel
