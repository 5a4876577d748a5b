// The key file: what the writer produces and what the reader accepts or rejects.
#include <gtest/gtest.h>

#include "keystore/key_file.h"

namespace vorandel::test {
namespace {

// Folds the reader's verdict and the key it fills in into one value, so that a single comparison
// checks both; whatever a rejected text left in `key` is dropped.
std::optional<MasterKey> readText(const std::string& text) {
    MasterKey key{};
    return parseKeyFile(text, key) ? std::optional<MasterKey>(key) : std::nullopt;
}

// The same key as text and as words, eight digits a word with the first digit the highest:
// "01234567" is 0x01234567. Change one and the other must follow, as must the byte array in the
// writer's test.
const std::string DIGITS = "0123456789abcdeffedcba9876543210";
const MasterKey DIGITS_KEY = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};

TEST(KeyFile, WriterProducesTheExact102ByteLayout) {
    const std::array<unsigned char, KEY_BYTES> key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                                      0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98,
                                                      0x76, 0x54, 0x32, 0x10};
    const std::string text = formatKeyFile(key);
    // Each of the three lines is 32 characters and a CR LF, so 3 * 34 = 102 bytes.
    EXPECT_EQ(text, "-------BEGIN VORANDEL KEY-------\r\n" + DIGITS +
                        "\r\n--------END VORANDEL KEY--------\r\n");
    EXPECT_EQ(text.size(), KEY_FILE_BYTES);
    EXPECT_EQ(readText(text), DIGITS_KEY);
}

TEST(KeyFile, ReaderAcceptsTolerantVariantsOfTheSameKey) {
    const std::string begin = "-------BEGIN VORANDEL KEY-------";
    const std::string end = "--------END VORANDEL KEY--------";
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text holds the 32 digits after its first line end. Where the first line has hexadecimal
    // digits of its own, a reader that took them in would come out with another key.
    const Case cases[] = {
        {"as generated", begin + "\r\n" + DIGITS + "\r\n" + end + "\r\n"},
        {"LF line ends", begin + "\n" + DIGITS + "\n" + end + "\n"},
        {"upper case", begin + "\n0123456789ABCDEFFEDCBA9876543210\n"},
        {"white space between digits", begin + "\n 0123 4567\t89ab\r\ncdef\vfedc\fba98 7654 3210"},
        {"one digit a line",
         [] {
             // The reader skips the first line whatever it says, so "x" will do for it.
             std::string text = "x\n";
             for (char digit : DIGITS) {
                 text += std::string(1, digit) + "\r\n";
             }
             return text;
         }()},
        {"any first line", "anything at all, even 0123456789abcdef\n" + DIGITS},
        {"empty first line", "\n" + DIGITS},
        {"no END line", begin + "\n" + DIGITS},
        {"text after the 32nd digit", begin + "\n" + DIGITS + "f and more\n\x01garbage"},
        {"digits on the first line are skipped",
         "ffffffffffffffffffffffffffffffff\r\n" + DIGITS + "\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readText(c.text), DIGITS_KEY) << c.name;
    }
}

TEST(KeyFile, ReaderRejectsFilesWithout32DigitsAfterTheFirstLine) {
    const std::string begin = "-------BEGIN VORANDEL KEY-------\r\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // A lone line of 32 digits fails because it is itself the first line. The dash and the NUL
    // stand among 32 good digits, so a reader that skipped them would wrongly accept the text. The
    // NUL needs the explicit length 5, since a plain literal would end before it.
    const Case cases[] = {
        {"empty file", ""},
        {"no line end at all", DIGITS},
        {"first line only", begin},
        {"31 digits", begin + DIGITS.substr(0, 31)},
        {"31 digits then white space", begin + DIGITS.substr(0, 31) + "\r\n"},
        {"a letter past f", begin + "0123456789abcdeg" + DIGITS.substr(16)},
        {"a hexadecimal prefix", begin + "0x23456789abcdeffedcba9876543210"},
        {"a sign", begin + "+123456789abcdeffedcba9876543210"},
        {"punctuation between digits", begin + "01234567-89abcdeffedcba9876543210"},
        {"a NUL byte", begin + std::string("0123\0", 5) + DIGITS.substr(4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readText(c.text), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace vorandel::test
