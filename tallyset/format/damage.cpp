#include "damage.h"

#include <cstdio>

void describeDamage(const ScanDamage* damage, char* text, std::size_t size) {
    long long at = damage->at;
    long long length = damage->next - damage->at;
    long long entries = damageEntries(damage);
    unsigned version = damage->version;
    bool inStep = !damageShifts(damage) && length % EntrySize == 0;
    char what[160];
    switch (damage->kind) {
    case DamageKind::cutEntry:
        std::snprintf(what, sizeof what, "the entry at byte %lld is cut short to %lld bytes", at,
                      length);
        break;
    case DamageKind::wrongVersion:
        if (entries == 1)
            std::snprintf(what, sizeof what, "wrong version word %u in the entry at byte %lld",
                          version, at);
        else
            std::snprintf(what, sizeof what,
                          "%lld damaged entries in a row from byte %lld (the first with wrong "
                          "version word %u)",
                          entries, at, version);
        break;
    case DamageKind::zeros:
        if (inStep && entries == 1)
            std::snprintf(what, sizeof what, "zero bytes in place of the entry at byte %lld", at);
        else if (inStep)
            std::snprintf(what, sizeof what,
                          "zero bytes in place of %lld entries from byte %lld (%lld bytes)",
                          entries, at, length);
        else
            std::snprintf(what, sizeof what, "%lld zero bytes from byte %lld", length, at);
        break;
    case DamageKind::foreign:
        std::snprintf(what, sizeof what, "%lld foreign bytes from byte %lld, no entry of a log",
                      length, at);
        break;
    case DamageKind::zeroLoginName:
    case DamageKind::zeroMessage:
    case DamageKind::zeroFields:
        std::snprintf(what, sizeof what,
                      "the %s of the entry at byte %lld %s zero bytes only, which no writer stores",
                      damage->kind == DamageKind::zeroLoginName ? "login name field"
                      : damage->kind == DamageKind::zeroMessage ? "message field"
                                                                : "login name and message fields",
                      at, damage->kind == DamageKind::zeroFields ? "are" : "is");
        break;
    case DamageKind::tornEntry:
        std::snprintf(what, sizeof what,
                      "the last entry, at byte %lld, is torn: %lld of its %zu bytes are there", at,
                      length, LogRecordSize);
        break;
    }
    // Where entries go on needs no words after damage in step: right behind it.
    if (damage->entryFollows && !inStep)
        std::snprintf(text, size, "%s; entries go on at byte %lld", what,
                      static_cast<long long>(damage->next));
    else if (!damage->entryFollows && damage->kind != DamageKind::wrongVersion &&
             damage->kind != DamageKind::tornEntry)
        std::snprintf(text, size, "%s, up to the end of the log", what);
    else
        std::snprintf(text, size, "%s", what);
}
