// The field cipher under which the login name and the message of every entry are stored, and
// the key setting that the programs share.
#pragma once

#include <cstddef>

constexpr const char* DefaultCipherKey = "A Velvet Lanterns Orchestra";

// Copies text and its NUL into dest, then turns each byte before the copied NUL into the byte
// XOR (key character OR 0x80), the key repeating from its first character. Enciphers and
// deciphers alike; a byte that becomes zero does not end the pass. Answers dest, which must hold
// the text's length plus one.
char* fieldCipher(const char* text, const char* key, char* dest);

// The byte that deciphers each of the first count positions of a field under key (length
// characters, at least one): key character OR 0x80, the key repeating from its first character.
// The one rule behind every prepared stream of key bytes.
void fillKeyBytes(const char* key, std::size_t length, unsigned char* stream, std::size_t count);

// Deciphers a stored field of count bytes into dest (count + 1 bytes): the field's trailing zero
// bytes are its terminator, every byte before them is enciphered text, zero or not, and is
// deciphered with the key byte of its position; the text then ends at its first zero byte, which
// only damaged data can hold.
void decipherField(const unsigned char* field, std::size_t count, const char* key, char* dest);

// Reads the key setting: MARKLET_KEY, else the first line of the file that MARKLET_KEY_FILE
// names (a pipe or FIFO too, read to its first line end; one without a writer reads as empty),
// else the default. A key may be of any length. 1 when the key is usable, 0 when it is empty,
// holds a character outside 1 to 127, its file cannot be read, or memory for it cannot be had;
// keyRefusal then says which and why.
int loadCipherKey();

// The key in force: the one loaded, or the default before loadCipherKey.
const char* cipherKey();

// The line the programs print when the key setting is refused; it never shows the key.
constexpr const char* InvalidKeyMessage = "Invalid cipher key setting";

// Room for the texts below: a reason, and the key file's name with its control bytes escaped.
constexpr std::size_t KeyTextRoom = 4 * 4096 + 512;

// Why the last loadCipherKey refused the setting, for a line "program: subject: reason": the
// subject is the setting (MARKLET_KEY) or the key file's name, its control bytes escaped; the
// reason says what is wrong with it in words, with the system's text where a call failed ("the
// key file that MARKLET_KEY_FILE names cannot be opened: No such file or directory"). Neither
// ever holds the key or a byte of the key file. Each text fits its room (KeyTextRoom).
void keyRefusal(char* subject, std::size_t subjectRoom, char* reason, std::size_t reasonRoom);

// The setting the key in force came from, for a message that a log does not read under it:
// "the key of MARKLET_KEY", "the key of MARKLET_KEY_FILE (<file>)" or "the built-in key
// (neither MARKLET_KEY nor MARKLET_KEY_FILE is set)". Never the key itself.
void keySettingName(char* text, std::size_t room);
