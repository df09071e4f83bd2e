#include "filter.h"

#include "entrytime.h"
#include "fieldtext.h"
#include "fixedtext.h"
#include "platform.h"

#include <cstring>
#include <string_view>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

bool equalIgnoringCase(const char* a, std::size_t aLength, const char* b) {
    std::size_t bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i)
        if (lowerAscii(static_cast<unsigned char>(a[i])) !=
            lowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool containsText(const char* text, std::size_t length, const char* part, std::size_t partLength,
                  bool ignoreCase) {
    if (partLength == 0) return true;
    for (std::size_t i = 0; i + partLength <= length; ++i) {
        std::size_t j = 0;
        if (ignoreCase) {
            while (j < partLength && lowerAscii(static_cast<unsigned char>(text[i + j])) ==
                                         lowerAscii(static_cast<unsigned char>(part[j])))
                ++j;
        } else {
            while (j < partLength && text[i + j] == part[j])
                ++j;
        }
        if (j == partLength) return true;
    }
    return false;
}

// The tests on the entry's words and node address, which need no deciphering.
bool takesPlainFields(const ShowFilter* filter, const unsigned char* entry) {
    if (filter->haveSince || filter->haveUntil) {
        std::int64_t seconds;
        if (!entrySeconds(entry, &seconds)) return false;
        if (filter->haveSince && seconds < filter->since) return false;
        if (filter->haveUntil && seconds >= filter->until) return false;
    }
    if (filter->nodeCount > 0) {
        const char* node = reinterpret_cast<const char*>(entry + NodeAddressOffset);
        std::size_t length = strnlen(node, NodeAddressWidth);
        bool found = false;
        for (std::size_t i = 0; i < filter->nodeCount && !found; ++i)
            found = equalIgnoringCase(node, length, filter->nodes[i].digits);
        if (!found) return false;
    }
    return true;
}

// The message as --grep reads it: its deciphered bytes without the trailing blanks, and, when
// texts are read as characters and a --grep needs them, the characters that JSON shows (a field
// that is not UTF-8 read in its code page); each made once for all the greps, when first needed.
struct MessageText {
    const unsigned char* entry;
    const KeyStream* key;
    std::size_t length; // NotMade until deciphered
    int beyondAscii;    // whether a byte from 0x80 on is there; -1 until looked at
    std::size_t decodedLength;
    char bytes[MessageWidth + 1];
    char decoded[MaxFieldUtf8Length];
};

constexpr std::size_t NotMade = ~std::size_t{0};

// The common field (no control character, its blanks found before deciphering) goes through
// the wide pass, which deciphers sixteen bytes at a time and only what lies before the blanks;
// any other is deciphered byte by byte. Both give the same text.
std::string_view bytesOf(MessageText* message) {
    if (message->length == NotMade) {
        bool quoted = false;
        std::size_t length = decipherCommonTrimmed(message->entry, message->key, MessageOffset,
                                                   MessageWidth, message->bytes, &quoted);
        if (length == NotCommon)
            length = trimmedLength(message->bytes,
                                   decipherText(message->entry, message->key, MessageOffset,
                                                MessageWidth, message->bytes, false));
        message->length = length;
    }
    return {message->bytes, message->length};
}

bool hasByteBeyondAscii(MessageText* message) {
    if (message->beyondAscii < 0) {
        std::string_view bytes = bytesOf(message);
        std::uint64_t any = 0;
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            any |= word;
        }
        for (; i < bytes.size(); ++i)
            any |= static_cast<unsigned char>(bytes[i]);
        message->beyondAscii = (any & 0x8080808080808080ULL) != 0 ? 1 : 0;
    }
    return message->beyondAscii == 1;
}

// The text an expression reads: the bytes as they are unless characters beyond ASCII are read
// from them, then as JSON shows them.
std::string_view textForExpression(const ShowFilter* filter, MessageText* message) {
    if (filter->unit == MatchUnit::bytes || !hasByteBeyondAscii(message)) return bytesOf(message);
    if (message->decodedLength == NotMade)
        message->decodedLength = decodeFieldText(message->entry, message->key, MessageOffset,
                                                 MessageWidth, message->decoded);
    return {message->decoded, message->decodedLength};
}

// Whether a --grep matches the message. A fixed ASCII text found among the bytes is found among
// the characters too (no byte of a character beyond ASCII is an ASCII byte), and so is one
// without -i in a text that is ASCII; ignoring case beyond ASCII takes the characters.
bool grepMatches(const ShowFilter* filter, const ShowFilter::Grep* grep, MessageText* message) {
    if (grep->enciphered) {
        FixedSearch found = findInMessage(message->entry, message->key, grep->text, grep->length);
        if (found != FixedSearch::unsure) return found == FixedSearch::found;
    }
    bool characters = filter->unit == MatchUnit::characters;
    if (grep->fixed &&
        (!characters || (grep->ascii && !(filter->ignoreCase && hasByteBeyondAscii(message))))) {
        std::string_view bytes = bytesOf(message);
        if (!filter->ignoreCase)
            return bytes.find(std::string_view(grep->text, grep->length)) != std::string_view::npos;
        return containsText(bytes.data(), bytes.size(), grep->text, grep->length, true);
    }
    std::string_view text = textForExpression(filter, message);
    return expressionMatches(grep->expression, text.data(), text.size());
}

bool takesMessage(const ShowFilter* filter, const unsigned char* entry, const KeyStream* key) {
    MessageText message;
    message.entry = entry;
    message.key = key;
    message.length = NotMade;
    message.beyondAscii = -1;
    message.decodedLength = NotMade;
    bool matched = false;
    for (std::size_t i = 0; i < filter->grepCount && !matched; ++i)
        matched = grepMatches(filter, &filter->greps[i], &message);
    return matched != filter->invert;
}

// A login name as --user reads it: the bytes as they are, or the characters that JSON shows.
bool takesUser(const ShowFilter* filter, const unsigned char* entry, const KeyStream* key) {
    char login[MaxFieldUtf8Length];
    std::size_t length;
    if (filter->unit == MatchUnit::characters) {
        length = decodeFieldText(entry, key, LoginNameOffset, LoginNameWidth, login);
    } else {
        length = decipherText(entry, key, LoginNameOffset, LoginNameWidth, login, false);
        while (length > 0 && login[length - 1] == ' ')
            --length;
    }
    for (std::size_t i = 0; i < filter->userCount; ++i)
        if (sameIgnoringCase(login, length, filter->users[i], std::strlen(filter->users[i]),
                             filter->unit))
            return true;
    return false;
}

// Whether a --grep text holds none of the characters that are special in an extended regular
// expression, so that matching it as fixed text gives the same answer, faster.
bool isPlainText(const char* text) {
    return std::strpbrk(text, "\\.[]()*+?{}|^$") == nullptr;
}

} // namespace

bool textsCanRuleOut(const ShowFilter* filter) {
    if (filter->invert || filter->grepCount == 0) return false;
    for (std::size_t i = 0; i < filter->grepCount; ++i)
        if (!filter->greps[i].enciphered) return false;
    return true;
}

bool messageRulesOut(const ShowFilter* filter, const KeyStream* key, const unsigned char* entry) {
    for (std::size_t i = 0; i < filter->grepCount; ++i) {
        const ShowFilter::Grep* grep = &filter->greps[i];
        if (findInMessage(entry, key, grep->text, grep->length) != FixedSearch::absent)
            return false;
    }
    return true;
}

bool filterTakesEntry(const ShowFilter* filter, const KeyStream* key, const unsigned char* entry) {
    return takesPlainFields(filter, entry) &&
           (filter->userCount == 0 || takesUser(filter, entry, key)) &&
           (filter->grepCount == 0 || takesMessage(filter, entry, key));
}

bool readNodeAddress(const char* text, NodeAddressText* address) {
    // The forms: the length of a group of digits and the separator between groups.
    static const struct {
        std::size_t group;
        char separator;
    } forms[] = {{NodeAddressLength, '\0'}, {2, ':'}, {2, '-'}, {4, '.'}};
    std::size_t length = std::strlen(text);
    for (const auto& form : forms) {
        std::size_t groups = NodeAddressLength / form.group;
        if (length != NodeAddressLength + groups - 1) continue;
        std::size_t digits = 0;
        bool fits = true;
        for (std::size_t i = 0; i < length && fits; ++i) {
            char c = text[i];
            if ((i + 1) % (form.group + 1) == 0) {
                fits = c == form.separator;
            } else {
                fits = isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                address->digits[digits++] = c;
            }
        }
        if (!fits) continue;
        address->digits[NodeAddressLength] = '\0';
        return true;
    }
    return false;
}

bool compileGreps(ShowFilter* filter, bool fixed, GrepRefusal* refused) {
    filter->unit = userMatchUnit();
    bool characters = filter->unit == MatchUnit::characters;
    for (std::size_t i = 0; i < filter->grepCount; ++i) {
        ShowFilter::Grep* grep = &filter->greps[i];
        grep->fixed = fixed || isPlainText(grep->text);
        grep->enciphered =
            grep->fixed && !filter->ignoreCase && fitsEncipheredSearch(grep->text, grep->length);
        grep->ascii = true;
        for (std::size_t j = 0; j < grep->length; ++j)
            grep->ascii &= static_cast<unsigned char>(grep->text[j]) < 0x80;
        // Fixed text in bytes, or ASCII without -i, is always found among the bytes.
        if (grep->fixed && (!characters || (grep->ascii && !filter->ignoreCase))) continue;
        grep->expression =
            compileExpression(grep->text, grep->length, grep->fixed, filter->ignoreCase,
                              filter->unit, refused->reason, sizeof refused->reason);
        if (grep->expression == nullptr) {
            refused->grep = grep;
            return false;
        }
    }
    return true;
}

void releaseGreps(ShowFilter* filter) {
    for (std::size_t i = 0; i < filter->grepCount; ++i) {
        freeExpression(filter->greps[i].expression);
        filter->greps[i].expression = nullptr;
    }
}
