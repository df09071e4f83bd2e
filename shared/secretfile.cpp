#include "secretfile.h"

#include "logcreate.h"
#include "ordered.h"
#include "platform.h"

namespace {

int errorOf(std::int64_t result) {
    return result < 0 ? static_cast<int>(-result) : osError.io;
}

SecretFile holdsToSecretFile(NameHolds holds) {
    switch (holds) {
    case NameHolds::nothing:
        return SecretFile::missing;
    case NameHolds::file:
        return SecretFile::taken;
    case NameHolds::link:
        return SecretFile::link;
    default:
        return SecretFile::notAFile;
    }
}

} // namespace

SecretFile readSecretFile(const char* path, unsigned char* into, std::size_t room,
                          std::size_t* length, int* error) {
    *error = 0;
    *length = 0;
    SecretFile found = holdsToSecretFile(whatNameHolds(path));
    if (found != SecretFile::taken) return found;
    std::int64_t file = platform.openNoLink(path, OsAccess::readOnly, false);
    if (file < 0) {
        *error = errorOf(file);
        found = holdsToSecretFile(whatNameHolds(path));
        return found == SecretFile::taken ? SecretFile::unreadable : found;
    }
    SecretFile answer = SecretFile::taken;
    std::int64_t isPrivate = platform.isPrivate(file);
    std::int64_t got = 0;
    if (isPrivate < 0) {
        *error = errorOf(isPrivate);
        answer = SecretFile::unreadable;
    } else if (isPrivate == 0) {
        answer = SecretFile::shared;
    } else if (got = readWhole(file, into, static_cast<std::int64_t>(room), 0); got < 0) {
        *error = errorOf(got);
        answer = SecretFile::unreadable;
    } else if (got >= static_cast<std::int64_t>(room)) {
        answer = SecretFile::tooLarge;
    } else {
        *length = static_cast<std::size_t>(got);
    }
    platform.close(file);
    return answer;
}

void eraseSecret(void* bytes, std::size_t count) {
    auto* volatile at = static_cast<volatile unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        at[i] = 0;
}
