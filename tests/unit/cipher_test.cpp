// The cipher engine's primitives, each held against an independent model or a worked case.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/keys.h"

namespace vorandel::test {
namespace {

// Wide enough for all four words of a state, so a rotation of the whole state can be modelled with
// two shifts and an or. __extension__ keeps a pedantic build from objecting to the non-standard
// type.
__extension__ typedef unsigned __int128 Uint128;

std::mt19937& generator() {
    // The fixed seed repeats the same sequence in each run. The tests share this one engine, so
    // the values a test draws depend on which tests ran before it in the process, and a filtered
    // run draws others.
    static std::mt19937 engine(20261222);
    return engine;
}

std::uint32_t randomWord() {
    return static_cast<std::uint32_t>(generator()());
}

SubkeyTable randomSubkeys() {
    SubkeyTable table{};
    for (std::uint32_t& subkey : table) {
        subkey = randomWord();
    }
    return table;
}

// A record whose every word holds noise, as an uncleared one might.
CipherContext noisyContext() {
    CipherContext context;
    // Filling the record through a word array reaches fields that a test does not name. Code that
    // relies on a field being zero, or writes one it should leave alone, then shows up as a
    // mismatch.
    std::uint32_t words[sizeof(CipherContext) / sizeof(std::uint32_t)];
    for (std::uint32_t& word : words) {
        word = randomWord();
    }
    std::memcpy(static_cast<void*>(&context), words, sizeof words);
    return context;
}

// ---- Subkey fetch -------------------------------------------------------------------------

struct FetchCase {
    const char* name;
    Direction direction;
    // Encryption reads upwards from the cursor; decryption takes the group that ends at it and
    // moves the cursor below the group. Decrypting 4 at 60 reads subkeys 57 to 60 and leaves 56.
    // Either way the group lands in the registers in ascending table order.
    std::int32_t cursor;
    std::int32_t count;
    std::int32_t cursorAfter;
    // The expected register i, from the table and the index of the subkey it comes from.
    std::uint32_t (*expected)(const SubkeyTable&, int i);
};

TEST(FetchSubkeys, FetchesTheGroupInTheFormEachStepNeeds) {
    const FetchCase cases[] = {
        {"encrypt 4 at 0", ENCRYPT, 0, 4, 4, [](const SubkeyTable& s, int i) { return s[i]; }},
        {"encrypt 12 at 5", ENCRYPT, 5, 12, 17,
         [](const SubkeyTable& s, int i) { return s[5 + i]; }},
        {"decrypt 4 at 60", DECRYPT, 60, 4, 56,
         [](const SubkeyTable& s, int i) {
             // The outer two of the four arrive as additive inverses modulo 2^32, the inner two as
             // stored. Register 0 comes from subkey 57 and register 3 from subkey 60.
             const std::uint32_t k = s[57 + i];
             return i == 0 || i == 3 ? 0u - k : k;
         }},
        {"decrypt 12 at 55", DECRYPT, 55, 12, 43,
         [](const SubkeyTable& s, int i) { return s[44 + i]; }},
        {"decrypt 1 at 56", DECRYPT, 56, 1, 55,
         [](const SubkeyTable& s, int) { return invertRotation(s[56]); }},
        {"direction 2 fetches as 1", 2, 60, 4, 56,
         [](const SubkeyTable& s, int i) {
             // Same expectation as for decrypting 4 at 60: a direction other than 0 and 1 must
             // still take the decrypting path, negation included.
             const std::uint32_t k = s[57 + i];
             return i == 0 || i == 3 ? 0u - k : k;
         }},
    };
    for (const FetchCase& c : cases) {
        SCOPED_TRACE(c.name);
        CipherContext context = noisyContext();
        const auto registersBefore = context.registers;
        // Copied before the fetch, so that the expected values do not depend on the table the call
        // could have altered.
        const SubkeyTable subkeys = context.subkeys;
        context.cursor = c.cursor;
        context.fetchSubkeys(c.direction, c.count);
        EXPECT_EQ(context.cursor, c.cursorAfter);
        for (int i = 0; i < REGISTER_COUNT; ++i) {
            // Registers past the group must keep their noise: after a fetch of 4, register 4 and
            // those above it are unchanged.
            const std::uint32_t expected =
                i < c.count ? c.expected(subkeys, i) : registersBefore[i];
            EXPECT_EQ(context.registers[i], expected) << "register " << i;
        }
        // The negated and inverted forms may exist in the registers only. Were they written back
        // to the table, the next block would use wrong subkeys.
        EXPECT_EQ(context.subkeys, subkeys);
    }
}

// These are the two values equal to their own negative modulo 2^32: 0 - 0x80000000 wraps round to
// 0x80000000. With the cursor at 60, subkeys 57 and 60 fill the two registers that are negated.
TEST(FetchSubkeys, NegatesZeroAndTwoToThe31AsThemselves) {
    CipherContext context = noisyContext();
    context.subkeys[57] = 0;
    context.subkeys[60] = 0x80000000u;
    context.cursor = 60;
    context.fetchSubkeys(DECRYPT, 4);
    EXPECT_EQ(context.registers[0], 0u);
    EXPECT_EQ(context.registers[3], 0x80000000u);
}

TEST(InvertRotation, ComplementsTheLowSevenBitsAndKeepsTheRest) {
    struct Case {
        std::uint32_t lowBits, expectedLowByte;
    };
    // A left rotation by n is undone by one of 128 - n: 32 becomes 96, and together they make a
    // full turn. For 0 the difference is 128, or 0x80, whose low seven bits are again 0, so the
    // carry shows only in bit 7.
    const Case cases[] = {{1, 127}, {127, 1}, {64, 64}, {0, 0x80}, {32, 96}, {96, 32}};
    for (const Case& c : cases) {
        for (std::uint32_t high : {0x00000000u, 0xFFFFFF00u, 0x12345600u}) {
            for (std::uint32_t bit7 : {0x00u, 0x80u}) {
                const std::uint32_t k = high | bit7 | c.lowBits;
                const std::uint32_t inverted = invertRotation(k);
                EXPECT_EQ(inverted & 0xFFFFFF00u, high) << std::hex << k;
                EXPECT_EQ(inverted & 0x7Fu, c.expectedLowByte & 0x7Fu) << std::hex << k;
                // Bit 7 is set for a zero amount, and otherwise kept.
                EXPECT_EQ(inverted & 0x80u, c.lowBits == 0 ? 0x80u : bit7) << std::hex << k;
            }
        }
    }
}

// ---- Rotations ----------------------------------------------------------------------------

Uint128 stateAsNumber(const Block& state) {
    Uint128 number = 0;
    for (std::uint32_t word : state) {
        // Each step moves the earlier words up by 32 bits, so state[0] ends in the top 32 bits and
        // state[3] in the lowest.
        number = number << 32 | word;
    }
    return number;
}

TEST(RotateState, RotatesTheStateAsOneNumberWithWordZeroMostSignificant) {
    const Block start = {randomWord(), randomWord(), randomWord(), randomWord()};
    for (std::uint32_t amount = 0; amount < 128; ++amount) {
        // Bits 7 and up of the register must not affect the rotation: 0x80 | 5 has to rotate by 5,
        // as plain 5 does.
        for (std::uint32_t ignoredHighBits : {0x00u, 0x80u, 0xFFFFFF80u}) {
            CipherContext context = noisyContext();
            context.state = start;
            context.registers[0] = ignoredHighBits | amount;
            context.rotateState();
            const Uint128 number = stateAsNumber(start);
            // Zero needs its own branch, because the right shift would then be by 128, the full
            // width of the type, which is undefined.
            const Uint128 expected =
                amount == 0 ? number : (number << amount | number >> (128 - amount));
            EXPECT_TRUE(stateAsNumber(context.state) == expected) << "amount " << amount;
            // rotateState reduces the amount in place, so the register no longer holds the full
            // subkey after the call.
            EXPECT_EQ(context.registers[0], amount) << "only the low 7 bits survive";
        }
    }
}

TEST(RotateState, WholeWordAmountsOnlyMoveWords) {
    const Block start = {0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu};
    struct Case {
        std::uint32_t amount;
        Block expected;
    };
    // A left rotation by 32 brings word 1 to the front. 128 has its low seven bits clear and
    // therefore moves nothing. All the bytes of the start value differ, so a misplaced word cannot
    // go unnoticed.
    const Case cases[] = {
        {0, start},
        {128, start},
        {32, {start[1], start[2], start[3], start[0]}},
        {64, {start[2], start[3], start[0], start[1]}},
        {96, {start[3], start[0], start[1], start[2]}},
    };
    for (const Case& c : cases) {
        CipherContext context = noisyContext();
        context.state = start;
        context.registers[0] = c.amount;
        context.rotateState();
        EXPECT_EQ(context.state, c.expected) << "amount " << c.amount;
    }
}

// Where bit p of the accumulator goes under a 31-bit rotation by n.
std::uint32_t modelRotateHigh31(std::uint32_t word, std::uint32_t n) {
    // Bit 0 stays put and bits 1 to 31 turn among themselves. Bit 31 moved by 1 goes to 1 + (30 +
    // 1) % 31 = 1, skipping bit 0.
    std::uint32_t result = word & 1u;
    for (std::uint32_t p = 1; p < 32; ++p) {
        if (word >> p & 1u) {
            result |= 1u << (1 + (p - 1 + n) % 31);
        }
    }
    return result;
}

std::uint32_t modelRotateLow31(std::uint32_t word, std::uint32_t n) {
    // The mirror case: bit 31 stays put and bits 0 to 30 turn. Bit 30 moved by 1 goes to 31 % 31 =
    // 0.
    std::uint32_t result = word & 0x80000000u;
    for (std::uint32_t p = 0; p < 31; ++p) {
        if (word >> p & 1u) {
            result |= 1u << ((p + n) % 31);
        }
    }
    return result;
}

using Rotation31 = void (CipherContext::*)();

// Returns the whole record rather than the word, since the rotation also writes the reduced amount
// back to rotAmount and the callers check both.
CipherContext rotated31(Rotation31 rotation, std::uint32_t word, std::uint32_t amount) {
    CipherContext context = noisyContext();
    context.accumulator = word;
    context.rotAmount = amount;
    (context.*rotation)();
    return context;
}

TEST(Rotate31, MatchesTheBitPositionModelForEveryAmount) {
    const struct {
        const char* name;
        Rotation31 rotation;
        std::uint32_t (*model)(std::uint32_t word, std::uint32_t n);
    } rotations[] = {{"rotateHigh31", &CipherContext::rotateHigh31, modelRotateHigh31},
                     {"rotateLow31", &CipherContext::rotateLow31, modelRotateLow31}};
    // The fixed words put single bits at the ends of the two 31-bit ranges and on the bits that
    // must not move, where an off-by-one would show.
    std::vector<std::uint32_t> words = {0u, ~0u, 1u, 0x80000000u, 0x80000001u, 0x40000000u};
    for (int i = 0; i < 20; ++i) {
        words.push_back(randomWord());
    }
    for (const auto& r : rotations) {
        // Running to 69 passes two full turns of 31, so subtracting 31 once is not enough: 62 must
        // reduce to 0 and 69 to 7. Masking with 31 would fail as well, as it leaves 31 at 31 and
        // turns 32 into 0 instead of 1.
        for (std::uint32_t amount = 0; amount < 70; ++amount) {
            for (std::uint32_t word : words) {
                const CipherContext context = rotated31(r.rotation, word, amount);
                EXPECT_EQ(context.accumulator, r.model(word, amount % 31))
                    << r.name << " " << std::hex << word << " by " << std::dec << amount;
                EXPECT_EQ(context.rotAmount, amount % 31) << r.name;
            }
        }
    }
}

TEST(Rotate31, WorkedCases) {
    const Rotation31 high = &CipherContext::rotateHigh31;
    const Rotation31 low = &CipherContext::rotateLow31;
    const struct {
        Rotation31 rotation;
        // Expected values are written out, so they hold even if the models above share a mistake
        // with the code. For instance, low 0xC0000000 by 1 keeps bit 31 and wraps bit 30 to bit 0,
        // giving 0x80000001.
        std::uint32_t word, amount, expected;
    } cases[] = {
        {high, 0x80000000u, 1, 0x00000002u},  {high, 0x80000001u, 1, 0x00000003u},
        {high, 0x00000002u, 30, 0x80000000u}, {high, 0x12345679u, 31, 0x12345679u},
        {low, 0x40000000u, 1, 0x00000001u},   {low, 0xC0000000u, 1, 0x80000001u},
        {low, 0x00000001u, 30, 0x40000000u},  {low, 0x12345678u, 31, 0x12345678u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rotated31(c.rotation, c.word, c.amount).accumulator, c.expected)
            << (c.rotation == high ? "high " : "low ") << std::hex << c.word << " by " << std::dec
            << c.amount;
    }
}

// ---- Key schedule -------------------------------------------------------------------------

TEST(KeySchedule, MakeSubkeyTakesTheOuterBytesOfBothValues) {
    CipherContext context{};
    // From the top byte down, the result is the first value's lowest byte, its highest, then the
    // second value's lowest and highest: D4, A1, 44, 11. The next check sets only the middle
    // bytes, which must not count.
    EXPECT_EQ(context.makeSubkey(0xA1B2C3D4u, 0x11223344u), 0xD4A14411u);
    EXPECT_EQ(context.makeSubkey(0x00FFFF00u, 0x00FFFF00u), 0u);
}

TEST(KeySchedule, AllZeroKeyGivesEqualSubkeysWithinEachGeneration) {
    CipherContext context = contextFor({0, 0, 0, 0});
    EXPECT_EQ(context.subkeys[0], context.makeSubkey(0xd67ff843u, 0x090014bfu));
    // The first 56 subkeys form seven generations of eight. The last generation is cut short at
    // five, 56 to 60, and is compared separately below.
    for (int generation = 0; generation < 7; ++generation) {
        for (int i = 1; i < 8; ++i) {
            EXPECT_EQ(context.subkeys[8 * generation + i], context.subkeys[8 * generation]);
        }
    }
    for (int i = 57; i < 61; ++i) {
        EXPECT_EQ(context.subkeys[i], context.subkeys[56]);
    }
}

// Each subkey depends on two neighbouring 16-bit pieces of the key only.
TEST(KeySchedule, ChangingPartOfTheKeyChangesOnlyTheSubkeysThatDependOnIt) {
    struct Case {
        const char* name;
        MasterKey change;  // xored into the key
        bool (*mayChange)(int index);
    };
    // Taking the key as eight 16-bit pieces, upper half of each word first, subkey i of a
    // generation uses pieces i and i + 1, wrapping from 7 to 0. masterKey[3] holds pieces 6 and 7,
    // which reach subkeys 5, 6 and 7; piece 0 reaches subkeys 0 and 7. The short last generation
    // ends before piece 6 comes into use.
    const Case cases[] = {
        {"masterKey[3]",
         {0, 0, 0, 0x00010001u},
         [](int index) { return index < 56 && index % 8 >= 5; }},
        {"piece[0]",
         {0x00010000u, 0, 0, 0},
         [](int index) {
             return index == 56 || (index < 56 && (index % 8 == 0 || index % 8 == 7));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int trial = 0; trial < 20; ++trial) {
            const MasterKey key = {randomWord(), randomWord(), randomWord(), randomWord()};
            MasterKey changed = key;
            for (int k = 0; k < 4; ++k) {
                // Multiplying by an odd number varies the change but cannot make it vanish.
                // 0x00010000 times r puts the low half of r in the upper piece and leaves the
                // lower one alone; words with a change of 0 stay as they are.
                changed[k] ^= c.change[k] * (randomWord() | 1u);
            }
            const CipherContext before = contextFor(key);
            const CipherContext after = contextFor(changed);
            for (int index = 0; index < SUBKEY_COUNT; ++index) {
                // The check is one-sided: a subkey that may change is not required to, since a
                // changed piece need not alter the bytes that makeSubkey picks.
                if (!c.mayChange(index)) {
                    EXPECT_EQ(before.subkeys[index], after.subkeys[index]) << "subkey " << index;
                }
            }
        }
    }
}

TEST(KeySchedule, WritesOnlySubkeysAndCursor) {
    CipherContext context = noisyContext();
    CipherContext expected = context;
    context.expandKey();
    // Only the two fields that may differ are brought into line; the byte comparison then covers
    // the rest of the record, master key included.
    expected.subkeys = context.subkeys;
    expected.cursor = 0;
    EXPECT_EQ(context.cursor, 0);
    EXPECT_EQ(std::memcmp(&context, &expected, sizeof context), 0);

    // Fresh noise everywhere but in the master key, so a table that drew on another field would
    // come out different.
    CipherContext again = noisyContext();
    again.masterKey = context.masterKey;
    again.expandKey();
    EXPECT_EQ(again.subkeys, context.subkeys) << "the table depends on the master key alone";
}

// ---- Round function and block transform ---------------------------------------------------

TEST(RoundFunction, IsItsOwnInverseAndKeepsBothMixes) {
    for (int trial = 0; trial < 200; ++trial) {
        CipherContext context = noisyContext();
        const Block start = context.state;
        context.roundFunction();
        EXPECT_EQ(context.state[0] ^ context.state[2], start[0] ^ start[2]);
        EXPECT_EQ(context.state[1] ^ context.state[3], start[1] ^ start[3]);
        // No registers are loaded between the calls. The round can only cancel itself if the xors
        // it starts from are unchanged, which the two checks above establish, and if it leaves the
        // subkeys in the registers intact.
        context.roundFunction();
        EXPECT_EQ(context.state, start);
    }
}

TEST(RoundFunction, ZeroMixAMeansNoRotationInTheFirstHalf) {
    CipherContext context = noisyContext();
    // Equal words 0 and 2 make their xor, mixA, zero. What remains of the first half is a plain
    // sum modulo 2^32 of mixB and registers 0 to 5.
    context.state[2] = context.state[0];
    context.roundFunction();
    std::uint32_t sum = context.mixB;
    for (int i = 0; i < 6; ++i) {
        sum += context.registers[i];
    }
    EXPECT_EQ(context.mixA, 0u);
    EXPECT_EQ(context.outA, sum);
}

// Subkey tables whose rotation subkeys hit the edges of the state rotation.
TEST(ProcessBlock, DecryptionUndoesEncryptionForEveryRotationEdge) {
    // Indices of the single subkeys that set a state rotation. Subkeys 0 to 3 come before the
    // first, twelve lie between each two neighbours, and 57 to 60 follow the last, which makes 61.
    const int rotationSubkeys[] = {4, 17, 30, 43, 56};
    const std::uint32_t edgeAmounts[] = {0, 1, 31, 32, 64, 96, 127};
    for (std::uint32_t amount : edgeAmounts) {
        for (int trial = 0; trial < 20; ++trial) {
            CipherContext context = noisyContext();
            context.subkeys = randomSubkeys();
            for (int index : rotationSubkeys) {
                context.subkeys[index] = (context.subkeys[index] & ~0x7Fu) | amount;
            }
            const Block plaintext = context.input;
            context.processBlock(ENCRYPT);
            // The cursor began as noise, so processBlock must set it itself for each direction. It
            // ends one past the last subkey here, and one before the first after decryption.
            EXPECT_EQ(context.cursor, 61);
            // The ciphertext has to be copied over, because processBlock reads input and does not
            // leave its result there.
            context.input = context.output;
            context.processBlock(DECRYPT);
            EXPECT_EQ(context.cursor, -1);
            EXPECT_EQ(context.output, plaintext) << "rotation amount " << amount;
        }
    }
}

TEST(ProcessBlock, DependsOnlyOnInputSubkeysAndWhetherDirectionIsZero) {
    const SubkeyTable subkeys = randomSubkeys();
    const Block block = {randomWord(), randomWord(), randomWord(), randomWord()};
    for (Direction direction : {0, 1, 2, -1}) {
        CipherContext first = noisyContext();
        CipherContext second = noisyContext();
        // Only the subkeys and the block are made equal; the other fields hold different noise in
        // the two records, so reading a stale one would split the outputs.
        first.subkeys = second.subkeys = subkeys;
        first.input = second.input = block;
        first.processBlock(direction);
        second.processBlock(direction == 0 ? 0 : 1);
        EXPECT_EQ(first.output, second.output) << "direction " << direction;
    }
}

TEST(ProcessBlock, LeavesTheStateBeforeTheOutputWhiteningInInput) {
    CipherContext context = noisyContext();
    context.subkeys = randomSubkeys();
    context.processBlock(ENCRYPT);
    const Block firstOutput = context.output;
    const Block leftInInput = context.input;

    // Undoing the output whitening of the result gives what was left in input.
    CipherContext check = context;
    check.input = firstOutput;
    // Encryption left the cursor at 61, so it is set back to 60 for the decrypting fetch to
    // deliver the inverses of the last four subkeys. whiten then combines input with them and puts
    // the result in state.
    check.cursor = 60;
    check.fetchSubkeys(DECRYPT, 4);
    check.whiten();
    EXPECT_EQ(check.state, leftInInput);

    // A second call without refilling input transforms that value.
    CipherContext again = context;
    // This is why a caller must refill input before each block: a repeated call neither encrypts
    // the same block again nor continues from output.
    again.processBlock(ENCRYPT);
    CipherContext fresh = noisyContext();
    fresh.subkeys = context.subkeys;
    fresh.input = leftInInput;
    fresh.processBlock(ENCRYPT);
    EXPECT_EQ(again.output, fresh.output);
}

}  // namespace
}  // namespace vorandel::test
