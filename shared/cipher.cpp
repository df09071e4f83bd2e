#include "cipher.h"

#include "platform.h"

#include <cstdint>
#include <cstring>

namespace {

char loadedKey[MaxCipherKeyLength + 1];
bool keyLoaded = false;

// The effective key bytes (key character OR 0x80) of the first positions of a field, for the
// loaded key and for the default, so that deciphering a field is one XOR per byte.
constexpr std::size_t KeyStreamLength = 256;
unsigned char loadedStream[KeyStreamLength];
unsigned char defaultStream[KeyStreamLength];
bool defaultStreamReady = false;

void fillKeyStream(const char* key, std::size_t length, unsigned char* stream) {
    for (std::size_t i = 0; i < KeyStreamLength; ++i)
        stream[i] = static_cast<unsigned char>(key[i % length]) | 0x80;
}

// The stream of key, when key is the loaded key or the default; else a null pointer.
const unsigned char* keyStreamOf(const char* key) {
    if (keyLoaded && key == loadedKey) return loadedStream;
    if (key != DefaultCipherKey) return nullptr;
    if (!defaultStreamReady) {
        fillKeyStream(DefaultCipherKey, std::strlen(DefaultCipherKey), defaultStream);
        defaultStreamReady = true;
    }
    return defaultStream;
}

// Sixteen bytes that XOR as one.
typedef unsigned char SixteenBytes __attribute__((vector_size(16)));

// dest = field XOR stream over count bytes, sixteen at a time.
void xorWithStream(const unsigned char* field, const unsigned char* stream, std::size_t count,
                   char* dest) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        SixteenBytes text, key;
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
    if (length == 0 || length > MaxCipherKeyLength) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 1 || c > 127) return false;
    }
    return true;
}

bool useKey(const char* key, std::size_t length) {
    if (!isKeyText(key, length)) return false;
    std::memcpy(loadedKey, key, length);
    loadedKey[length] = '\0';
    fillKeyStream(loadedKey, length, loadedStream);
    keyLoaded = true;
    return true;
}

// The first line of the file, without its line end.
bool readKeyFile(const char* path) {
    std::int64_t file = platform.openFile(path, OsAccess::readOnly, false);
    if (file < 0) return false;
    char text[MaxCipherKeyLength + 3];
    std::int64_t length = 0;
    bool ok = true;
    while (length < static_cast<std::int64_t>(sizeof text)) {
        std::int64_t n = platform.readAt(file, text + length,
                                         sizeof text - static_cast<std::size_t>(length), length);
        if (n < 0) ok = false;
        if (n <= 0) break;
        length += n;
    }
    platform.closeFile(file);
    if (!ok) return false;
    std::int64_t end = 0;
    while (end < length && text[end] != '\n')
        ++end;
    if (end == static_cast<std::int64_t>(sizeof text)) return false; // no line end in reach
    if (end > 0 && text[end - 1] == '\r') --end;
    return useKey(text, static_cast<std::size_t>(end));
}

} // namespace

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
    const char* key = platform.setting("MARKLET_KEY");
    if (key != nullptr) return useKey(key, std::strlen(key)) ? 1 : 0;
    const char* keyFile = platform.setting("MARKLET_KEY_FILE");
    if (keyFile != nullptr) return readKeyFile(keyFile) ? 1 : 0;
    return useKey(DefaultCipherKey, std::strlen(DefaultCipherKey)) ? 1 : 0;
}

const char* cipherKey() {
    return keyLoaded ? loadedKey : DefaultCipherKey;
}
