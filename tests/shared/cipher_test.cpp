// The field cipher, the lossless reading of a stored field, and the key setting.
#include "platform_fixture.h"

#include "cipher.h"
#include "platform.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using sharedtest::PlatformTest;

// The byte that position i is combined with by XOR: the key character there with its top bit set.
// The index wraps, so with key "AbC" position 4 takes 4 % 3 = 1, the 'b' 0x62, and gives 0xE2. The
// key must not be empty, since the modulo divides by its length.
unsigned char effective(const std::string& key, std::size_t i) {
    return static_cast<unsigned char>(key[i % key.size()]) | 0x80;
}

std::string cipher(const std::string& text, const std::string& key) {
    // The fill of 'x' makes the check of the closing NUL below mean something: it holds only if
    // fieldCipher wrote that byte itself.
    std::vector<char> dest(text.size() + 1, 'x');
    char* answer = fieldCipher(text.c_str(), key.c_str(), dest.data());
    EXPECT_EQ(answer, dest.data());
    EXPECT_EQ(dest[text.size()], '\0');
    // The length is given because enciphered bytes may include a zero, where a plain C string
    // would end.
    return std::string(dest.data(), text.size());
}

// What decipherField makes of the stored bytes, as a text up to its NUL.
std::string decipher(const std::string& field, const char* key) {
    // One byte more than the field, for the NUL after a field that is filled to its last byte.
    std::vector<char> dest(field.size() + 1, 'x');
    decipherField(reinterpret_cast<const unsigned char*>(field.data()), field.size(), key,
                  dest.data());
    return std::string(dest.data());
}

// A stored field: the text enciphered, then zero bytes up to width.
std::string storedField(const std::string& text, const std::string& key, std::size_t width) {
    std::string field = cipher(text, key);
    // Resizing would also cut a text longer than width, so callers pass a text shorter than the
    // field to keep at least one closing zero.
    field.resize(width, '\0');
    return field;
}

// Characters 1 to 127 have the top bit clear and every effective key byte has it set, so the XOR
// always has it set. No such text can therefore encipher to a zero byte.
TEST(FieldCipher, RoundTripsTextsOfCharacters1To127IntoBytes128To255) {
    std::string everyCharacter;
    for (int c = 1; c <= 127; ++c)
        everyCharacter.push_back(static_cast<char>(c));
    const std::vector<std::string> texts = {"", "G", "GUEST", everyCharacter,
                                            std::string(255, ' ')};
    // The last key holds the lowest and the highest character a key may have.
    for (const std::string& key :
         {std::string(DefaultCipherKey), std::string("k"), std::string("\x01\x7f")}) {
        for (const std::string& text : texts) {
            std::string enciphered = cipher(text, key);
            ASSERT_EQ(enciphered.size(), text.size());
            for (char b : enciphered)
                EXPECT_GE(static_cast<unsigned char>(b), 128) << "key " << key;
            // The same pass undoes itself, since XOR with the same key byte twice gives the
            // character back. It gets through the whole text because no enciphered byte is zero
            // here.
            EXPECT_EQ(cipher(enciphered, key), text) << "key " << key;
        }
    }
}

TEST(FieldCipher, EachPositionUsesTheKeyCharacterThereAndTheKeyWrapsAtItsEnd) {
    // Fifteen characters against a key of three go through the key five times. Position 0 is 't'
    // 0x74 ^ 0xC1 = 0xB5.
    const std::string key = "AbC";
    const std::string text = "the quick brown";
    std::string enciphered = cipher(text, key);
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char>(enciphered[i]),
                  static_cast<unsigned char>(text[i]) ^ effective(key, i))
            << "position " << i;
    // A second call starts at the first key character again.
    EXPECT_EQ(cipher(text, key), enciphered);
}

// The end of the pass must be judged by the source byte, not by the byte just written. A pass that
// looked at its output would stop after two characters here.
TEST(FieldCipher, AByteThatBecomesZeroDoesNotEndThePass) {
    const std::string key = "AB";
    std::string text = "ab";
    text.push_back(static_cast<char>(effective(key, 2))); // 0xC1 at position 2
    text += "cd";
    std::string enciphered = cipher(text, key);
    ASSERT_EQ(enciphered.size(), 5u);
    EXPECT_EQ(enciphered[2], '\0');
    // The key stays in step past the zero: position 3 uses 'B', so 0x63 ^ 0xC2 = 0xA1.
    EXPECT_EQ(static_cast<unsigned char>(enciphered[3]), 'c' ^ effective(key, 3));
    EXPECT_EQ(static_cast<unsigned char>(enciphered[4]), 'd' ^ effective(key, 4));
    // Deciphering that output with fieldCipher stops at the zero.
    std::vector<char> back(6);
    // This loss of "cd" is the reason stored fields are read with decipherField, which knows the
    // width of the field.
    fieldCipher(enciphered.c_str(), key.c_str(), back.data());
    EXPECT_STREQ(back.data(), "ab");
}

TEST(FieldCipher, LeavesTheKeyAndTheSourceUnchanged) {
    char key[] = "A Velvet Lanterns Orchestra";
    char text[] = "a message longer than the key, to wrap it twice over and more";
    const std::string keyBefore = key, textBefore = text;
    char dest[sizeof text];
    // Three passes, so that a change to the key or the source that adds up from call to call would
    // show too. The comparisons take in the closing NULs through sizeof.
    for (int i = 0; i < 3; ++i)
        fieldCipher(text, key, dest);
    EXPECT_EQ(std::memcmp(key, keyBefore.c_str(), sizeof key), 0);
    EXPECT_EQ(std::memcmp(text, textBefore.c_str(), sizeof text), 0);
}

// decipherField takes the default key, the key loaded from the setting and any other key alike.
class DecipherField : public PlatformTest, public ::testing::WithParamInterface<const char*> {
  protected:
    // Turns the parameter into a key: "loaded" goes through the setting, "default" takes the
    // current key without loading one, and any other parameter is itself the key.
    const char* key() {
        std::string name = GetParam();
        if (name == "loaded") {
            platform.setting = [](const char* setting) -> const char* {
                return std::strcmp(setting, "MARKLET_KEY") == 0 ? "Loaded key 7" : nullptr;
            };
            // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in
            // a function that returns one.
            EXPECT_EQ(loadCipherKey(), 1);
            return cipherKey();
        }
        if (name == "default") return cipherKey();
        return GetParam();
    }
};

TEST_P(DecipherField, ReadsAFieldWithAZeroByteInsideBackWhole) {
    const char* k = key();
    std::string message = "Price 100";
    // The message is 9 characters long at this point, so the byte is the effective one of position
    // 9. For the key "xY" that is 'Y' with its top bit set, 0xD9, and 0xD9 ^ 0xD9 = 0.
    message.push_back(static_cast<char>(effective(k, message.size()))); // enciphers to zero
    message += " paid";
    // Filled to 255 so that the field of 256 ends in exactly one zero byte, and the zero at
    // position 9 is the only other one.
    message.resize(255, ' ');
    std::string field = storedField(message, k, 256);
    ASSERT_EQ(field[9], '\0');
    EXPECT_EQ(decipher(field, k), message);
}

TEST_P(DecipherField, ReadsAFieldWithoutInnerZeroExactlyAsFieldCipher) {
    const char* k = key();
    // Stored bytes of every kind, a DOS log's damaged ones among them, but no zero inside.
    std::string bytes;
    // The values run from 1 to 255 and never reach 0: i = 1 gives 38, and i = 7 gives 1 + 259 %
    // 255 = 5.
    for (int i = 0; i < 47; ++i)
        bytes.push_back(static_cast<char>(1 + (i * 37) % 255));
    for (std::size_t used : {0u, 1u, 20u, 47u}) {
        std::string field = bytes.substr(0, used);
        std::vector<char> expected(used + 1);
        fieldCipher(field.c_str(), k, expected.data());
        field.resize(48, '\0');
        // Both sides are compared up to their first NUL, since an arbitrary stored byte may equal
        // its key byte and decipher to zero.
        EXPECT_EQ(decipher(field, k), std::string(expected.data())) << used << " bytes";
    }
    // A damaged field without its zero byte reads back at its full width.
    std::vector<char> expected(49);
    // 47 bytes and the "X" fill all 48, so only the given size tells decipherField where to stop.
    fieldCipher((bytes + "X").c_str(), k, expected.data());
    EXPECT_EQ(decipher(bytes + "X", k), std::string(expected.data()));
}

TEST_P(DecipherField, EndsTheTextAtAZeroThatOnlyDamagedDataGives) {
    const char* k = key();
    std::string field = cipher("abc", k);
    field.push_back(static_cast<char>(effective(k, 3))); // deciphers to zero
    // Takes the enciphered 'e' and 'f' of positions 4 and 5, which would decipher properly. A
    // reader that went on past the zero would have readable text to show for it.
    field += cipher("abcdef", k).substr(4);
    field.resize(48, '\0');
    EXPECT_EQ(decipher(field, k), "abc");
}

INSTANTIATE_TEST_SUITE_P(Keys, DecipherField, ::testing::Values("default", "loaded", "xY"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The parameter doubles as the test's name, so a new key in this list
                             // must consist of letters and digits and be unique.
                             return std::string(info.param);
                         });

// The settings a test hands out through the platform table.
std::map<std::string, std::string> settings;

// Null means not set, while a setting with an empty value gives an empty text; loadCipherKey
// treats the two differently. The pointer leads into the map and holds only while that entry stays
// as it is.
const char* fromSettings(const char* name) {
    auto found = settings.find(name);
    return found == settings.end() ? nullptr : found->second.c_str();
}

struct KeyCase {
    const char* what;
    const char* key;            // MARKLET_KEY, or null when not set
    const char* keyFileContent; // the bytes of the file MARKLET_KEY_FILE names, or null
    const char* keyFileName;    // the name MARKLET_KEY_FILE holds, inside the test's folder
    // The expected answer of loadCipherKey: 1 for a key taken, 0 for a setting refused. The
    // expected key below counts only with 1.
    int loaded;
    std::string expectedKey;
};

// GoogleTest finds this by overload and prints the case's name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what;
}

class KeySetting : public PlatformTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeySetting, TakesTheVariableElseTheFileElseTheDefaultAndRefusesWhatIsNoKey) {
    const KeyCase& c = GetParam();
    // The map is shared by the tests of this file, so what an earlier case left must go first.
    settings.clear();
    if (c.key != nullptr) settings["MARKLET_KEY"] = c.key;
    if (c.keyFileName != nullptr) {
        settings["MARKLET_KEY_FILE"] = path(c.keyFileName);
        // A name without content leaves the file missing, or names something that is there
        // already: "." is the test's own folder.
        if (c.keyFileContent != nullptr) testkit::writeFile(path(c.keyFileName), c.keyFileContent);
    }
    platform.setting = fromSettings;
    EXPECT_EQ(loadCipherKey(), c.loaded);
    if (c.loaded == 1) {
        EXPECT_EQ(std::string(cipherKey()), c.expectedKey);
    }
}

// Far beyond the 1,023 characters that a fixed buffer once held, and beyond one read of a file.
const std::string longKey(100000, 'k');
// The long cases keep c_str() pointers into these two strings, so both must outlive the tests and
// stay unchanged.
const std::string longKeyFile = longKey + "\r\nsecond line\n";

// A key file gives its first line without the CR LF or LF. A variable that is set decides alone:
// an empty one is refused even when a good key file stands beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeySetting,
    ::testing::Values(
        KeyCase{"neither", nullptr, nullptr, nullptr, 1, DefaultCipherKey},
        KeyCase{"variable", "Secret key", nullptr, nullptr, 1, "Secret key"},
        KeyCase{"fileCrLf", nullptr, "File key\r\nsecond line\r\n", "key.txt", 1, "File key"},
        KeyCase{"fileLf", nullptr, "File key\nsecond", "key.txt", 1, "File key"},
        KeyCase{"fileNoLineEnd", nullptr, "File key", "key.txt", 1, "File key"},
        KeyCase{"variableWins", "Secret key", "File key\n", "key.txt", 1, "Secret key"},
        KeyCase{"variableWinsOverMissingFile", "Secret key", nullptr, "missing", 1, "Secret key"},
        KeyCase{"all127", "\x01\x7f", nullptr, nullptr, 1, "\x01\x7f"},
        KeyCase{"long", longKey.c_str(), nullptr, nullptr, 1, longKey},
        KeyCase{"longInFile", nullptr, longKeyFile.c_str(), "key.txt", 1, longKey},
        KeyCase{"emptyVariable", "", nullptr, nullptr, 0, ""},
        KeyCase{"emptyVariableDoesNotFallBack", "", "File key\n", "key.txt", 0, ""},
        KeyCase{"characterAbove127", "Secret\xC8", nullptr, nullptr, 0, ""},
        KeyCase{"missingFile", nullptr, nullptr, "missing", 0, ""},
        KeyCase{"folderAsFile", nullptr, nullptr, ".", 0, ""},
        KeyCase{"emptyFile", nullptr, "", "key.txt", 0, ""},
        KeyCase{"emptyFirstLine", nullptr, "\r\nFile key\r\n", "key.txt", 0, ""},
        KeyCase{"fileCharacterAbove127", nullptr, "File\xE9key\n", "key.txt", 0, ""}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.what); });

class KeySettingRead : public PlatformTest {};

TEST_F(KeySettingRead, RefusesAKeyFileThatFailsToRead) {
    testkit::writeFile(path("key.txt"), "File key\n");
    settings = {{"MARKLET_KEY_FILE", path("key.txt")}};
    platform.setting = fromSettings;
    // The file opens and its first line would make a good key, so only the failed read can bring
    // the refusal.
    platform.readStream = [](OsFile, void*, std::size_t) -> std::int64_t {
        return -5; // EIO
    };
    EXPECT_EQ(loadCipherKey(), 0);
}

// A key loaded after another must be the one that deciphers, not the one before it.
TEST_F(KeySettingRead, DeciphersWithTheKeyLoadedLast) {
    platform.setting = fromSettings;
    // The second key is longer than the first, so a length kept from the first load would show
    // from position 9 on, where the shorter key wraps.
    for (const char* key : {"First key", "Second, longer key"}) {
        settings = {{"MARKLET_KEY", key}};
        ASSERT_EQ(loadCipherKey(), 1);
        // Enciphered with the key by name but deciphered with cipherKey(), so the two agree only
        // if the last load took effect. The 5 + 42 = 47 characters leave one zero byte in the
        // field of 48.
        std::string field = storedField("GUEST" + std::string(42, ' '), key, 48);
        EXPECT_EQ(decipher(field, cipherKey()), "GUEST" + std::string(42, ' ')) << key;
    }
}

} // namespace
