#include "cipher.h"

#include "allocation.h"
#include "bytes16.h"
#include "platform.h"
#include "utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The key in force once loaded, in a buffer allocated for it; the setting holds a key of any
// length that memory can take.
char* loadedKey = nullptr;
bool keyLoaded = false;

// Where the last loadCipherKey took the key from, and why it refused it.
enum class KeySource { builtIn, variable, file };
enum class KeyFault { none, empty, badCharacter, notOpened, notRead, noMemory };
struct KeyOrigin {
    KeySource source;
    KeyFault fault;
    int error;  // the system's error of a key file not opened or not read
    char* file; // a copy of the name MARKLET_KEY_FILE held, or null
};
KeyOrigin origin{KeySource::builtIn, KeyFault::none, 0, nullptr};

// Keeps a copy of the key file's name for the messages: the setting's own text may not last.
void noteKeyFile(const char* name) {
    origin.file = copyText(name, std::strlen(name));
}

// The effective key bytes (key character OR 0x80) of the first positions of a field, for the
// loaded key and for the default, so that deciphering a field is one XOR per byte.
constexpr std::size_t KeyStreamLength = 256;
unsigned char loadedStream[KeyStreamLength];
unsigned char defaultStream[KeyStreamLength];
bool defaultStreamReady = false;

// The stream of key, when key is the loaded key or the default; else a null pointer.
const unsigned char* keyStreamOf(const char* key) {
    if (keyLoaded && key == loadedKey) return loadedStream;
    if (key != DefaultCipherKey) return nullptr;
    if (!defaultStreamReady) {
        fillKeyBytes(DefaultCipherKey, std::strlen(DefaultCipherKey), defaultStream,
                     KeyStreamLength);
        defaultStreamReady = true;
    }
    return defaultStream;
}

// dest = field XOR stream over count bytes, sixteen at a time.
void xorWithStream(const unsigned char* field, const unsigned char* stream, std::size_t count,
                   char* dest) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Bytes16 text, key;
        std::memcpy(&text, field + i, 16);
        std::memcpy(&key, stream + i, 16);
        text ^= key;
        std::memcpy(dest + i, &text, 16);
    }
    for (; i + 8 <= count; i += 8) {
        std::uint64_t text, key;
        std::memcpy(&text, field + i, 8);
        std::memcpy(&key, stream + i, 8);
        text ^= key;
        std::memcpy(dest + i, &text, 8);
    }
    for (; i < count; ++i)
        dest[i] = static_cast<char>(field[i] ^ stream[i]);
}

bool isKeyText(const char* key, std::size_t length) {
    if (length == 0) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 1 || c > 127) return false;
    }
    return true;
}

bool useKey(const char* key, std::size_t length) {
    if (!isKeyText(key, length)) {
        origin.fault = length == 0 ? KeyFault::empty : KeyFault::badCharacter;
        return false;
    }
    char* copy = copyText(key, length);
    if (copy == nullptr) {
        origin.fault = KeyFault::noMemory;
        return false;
    }
    platform.release(loadedKey);
    loadedKey = copy;
    fillKeyBytes(loadedKey, length, loadedStream, KeyStreamLength);
    keyLoaded = true;
    return true;
}

// A text that grows as it is read; false once more memory cannot be had.
struct GrowingText {
    char* bytes;
    std::size_t length;
    std::size_t room;
};

bool makeRoom(GrowingText* text, std::size_t more) {
    if (text->length + more < text->length) return false; // the size itself would overflow
    void* bytes = text->bytes;
    if (!growArray(&bytes, &text->room, 1, text->length + more)) return false;
    text->bytes = static_cast<char*>(bytes);
    return true;
}

// Reads the first line of the file, without its line end, into text: one read after another,
// so that a pipe or the reading end of a process substitution serves as well as a file. False,
// with the fault noted, when a read fails, memory runs out, or the line holds a byte that no key
// may hold; reading stops at that byte, since a device may never end.
bool readFirstLine(OsFile file, GrowingText* text) {
    constexpr std::size_t Step = 4096;
    for (;;) {
        if (!makeRoom(text, Step)) {
            origin.fault = KeyFault::noMemory;
            return false;
        }
        std::int64_t n = platform.readStream(file, text->bytes + text->length, Step);
        if (n < 0) {
            origin.fault = KeyFault::notRead;
            origin.error = static_cast<int>(-n);
            return false;
        }
        if (n == 0) return true;
        for (std::int64_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(text->bytes[text->length]);
            if (c == '\n') return true;
            if (c == 0 || c > 127) {
                origin.fault = KeyFault::badCharacter;
                return false;
            }
            ++text->length;
        }
    }
}

bool readKeyFile(const char* path) {
    std::int64_t file = platform.openStream(path);
    if (file < 0) {
        origin.fault = KeyFault::notOpened;
        origin.error = static_cast<int>(-file);
        return false;
    }
    GrowingText text{nullptr, 0, 0};
    bool read = readFirstLine(file, &text);
    platform.close(file);
    std::size_t end = text.length;
    if (end > 0 && text.bytes[end - 1] == '\r') --end;
    bool ok = read && useKey(text.bytes, end);
    platform.release(text.bytes);
    return ok;
}

// name with its control bytes escaped into out (room bytes, 8 at least), ended by a NUL, "..."
// where it is cut: the texts below reach terminals and check's findings alike. Answers the
// length.
std::size_t putShown(const char* name, char* out, std::size_t room) {
    bool whole = true;
    std::size_t length = putTerminalSafe(name, std::strlen(name), out, room - 4, &whole);
    if (!whole) {
        std::memcpy(out + length, "...", 3);
        length += 3;
    }
    out[length] = '\0';
    return length;
}

// The words for what is wrong with the key, or with the first line of the key file.
const char* faultWords(KeyFault fault) {
    if (fault == KeyFault::empty) return "is empty";
    return fault == KeyFault::badCharacter ? "holds a character outside 1 to 127"
                                           : "cannot be had: no memory for it";
}

} // namespace

void fillKeyBytes(const char* key, std::size_t length, unsigned char* stream, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        stream[i] = static_cast<unsigned char>(key[i % length]) | 0x80;
}

char* fieldCipher(const char* text, const char* key, char* dest) {
    std::size_t length = std::strlen(text);
    std::memcpy(dest, text, length + 1);
    std::size_t j = 0;
    // Every byte before the copied NUL is non-zero in the source, so the pass covers length
    // bytes even where one of them becomes zero.
    for (std::size_t i = 0; i < length; ++i) {
        if (key[j] == '\0') j = 0;
        dest[i] = static_cast<char>(static_cast<unsigned char>(dest[i]) ^
                                    (static_cast<unsigned char>(key[j]) | 0x80));
        ++j;
    }
    return dest;
}

void decipherField(const unsigned char* field, std::size_t count, const char* key, char* dest) {
    std::size_t length = count;
    while (length > 0 && field[length - 1] == 0)
        --length;
    const unsigned char* stream = keyStreamOf(key);
    if (stream != nullptr && count <= KeyStreamLength) {
        // The whole field in wide steps, its terminator too; the text ends at its first zero,
        // so what lies behind that is of no account.
        xorWithStream(field, stream, count, dest);
        dest[length] = '\0';
        return;
    }
    std::size_t keyLength = std::strlen(key);
    std::size_t i = 0;
    for (; i < length; ++i) {
        unsigned char effective = static_cast<unsigned char>(key[i % keyLength]) | 0x80;
        char plain = static_cast<char>(field[i] ^ effective);
        if (plain == '\0') break;
        dest[i] = plain;
    }
    dest[i] = '\0';
}

int loadCipherKey() {
    platform.release(origin.file);
    origin = KeyOrigin{KeySource::variable, KeyFault::none, 0, nullptr};
    const char* key = platform.setting("MARKLET_KEY");
    if (key != nullptr) return useKey(key, std::strlen(key)) ? 1 : 0;
    const char* keyFile = platform.setting("MARKLET_KEY_FILE");
    if (keyFile != nullptr) {
        origin.source = KeySource::file;
        noteKeyFile(keyFile);
        return readKeyFile(keyFile) ? 1 : 0;
    }
    origin.source = KeySource::builtIn;
    return useKey(DefaultCipherKey, std::strlen(DefaultCipherKey)) ? 1 : 0;
}

void keyRefusal(char* subject, std::size_t subjectRoom, char* reason, std::size_t reasonRoom) {
    if (origin.source != KeySource::file) {
        std::snprintf(subject, subjectRoom, "%s",
                      origin.source == KeySource::variable ? "MARKLET_KEY" : "the built-in key");
        std::snprintf(reason, reasonRoom, "the key %s", faultWords(origin.fault));
        return;
    }
    if (origin.file == nullptr || *origin.file == '\0') {
        std::snprintf(subject, subjectRoom, "MARKLET_KEY_FILE");
        if (origin.file != nullptr) {
            std::snprintf(reason, reasonRoom, "names no file: it is empty");
            return;
        }
    } else {
        putShown(origin.file, subject, subjectRoom);
    }
    constexpr const char* File = "the key file that MARKLET_KEY_FILE names";
    char error[256];
    switch (origin.fault) {
    case KeyFault::notOpened:
    case KeyFault::notRead:
        platform.errorText(origin.error, error, sizeof error);
        std::snprintf(reason, reasonRoom, "%s cannot be %s: %s", File,
                      origin.fault == KeyFault::notOpened ? "opened" : "read", error);
        break;
    case KeyFault::noMemory:
        std::snprintf(reason, reasonRoom, "the key of %s %s", File, faultWords(origin.fault));
        break;
    default:
        std::snprintf(reason, reasonRoom, "the first line of %s %s", File,
                      faultWords(origin.fault));
        break;
    }
}

void keySettingName(char* text, std::size_t room) {
    switch (origin.source) {
    case KeySource::variable:
        std::snprintf(text, room, "the key of MARKLET_KEY");
        return;
    case KeySource::file: {
        constexpr const char* Start = "the key of MARKLET_KEY_FILE (";
        std::size_t length = std::strlen(Start);
        if (room < length + 6) {
            std::snprintf(text, room, "the key of MARKLET_KEY_FILE");
            return;
        }
        std::memcpy(text, Start, length);
        length +=
            putShown(origin.file != nullptr ? origin.file : "", text + length, room - length - 1);
        text[length++] = ')';
        text[length] = '\0';
        return;
    }
    case KeySource::builtIn:
        break;
    }
    std::snprintf(text, room, "the built-in key (neither MARKLET_KEY nor MARKLET_KEY_FILE is set)");
}

const char* cipherKey() {
    return keyLoaded ? loadedKey : DefaultCipherKey;
}
