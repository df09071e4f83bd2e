// The words of a check's findings (see report.h): text lines and the JSON object.
#include "report.h"

#include "cipher.h"
#include "damage.h"
#include "frame.h"
#include "journal.h"
#include "jsonl.h"
#include "logentry.h"
#include "status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Writes the findings through printf-like pieces; false when standard output fails. A piece
// longer than the line buffer (a long path) is formed in memory of its own size.
struct Writer {
    bool ok;
};

void put(Writer* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void put(Writer* out, const char* format, ...) {
    if (!out->ok) return;
    char line[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char* text = line;
    if (length >= 0 && static_cast<std::size_t>(length) >= sizeof line) {
        text = static_cast<char*>(platform.allocate(static_cast<std::size_t>(length) + 1));
        if (text != nullptr)
            std::vsnprintf(text, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
    if (length < 0 || text == nullptr || !printResult(text)) out->ok = false;
    if (text != line) platform.release(text);
}

// A text as a JSON string, quotes and all.
void putJsonString(Writer* out, const char* text) {
    std::size_t length = std::strlen(text);
    char* escaped = static_cast<char*>(platform.allocate(6 * length + 1));
    if (escaped == nullptr) {
        out->ok = false;
        return;
    }
    char* end = putJsonText(reinterpret_cast<const unsigned char*>(text), length, false, escaped);
    *end = '\0';
    put(out, "\"%s\"", escaped);
    platform.release(escaped);
}

void putList(Writer* out, const OffsetList* list) {
    put(out, "[");
    for (std::size_t i = 0; i < list->kept; ++i)
        put(out, i == 0 ? "%lld" : ",%lld", static_cast<long long>(list->items[i]));
    put(out, "]");
}

void putStamp(Writer* out, bool have, bool valid, const char* stamp) {
    if (have && valid)
        put(out, "\"%s\"", stamp);
    else
        put(out, "null");
}

// The JSON word of each value of an enum, in the order of its values; other for a value past
// the end.
template <class Enum, std::size_t N>
const char* keyOf(const char* const (&keys)[N], Enum value, const char* other) {
    auto index = static_cast<std::size_t>(value);
    return index < N ? keys[index] : other;
}

// A garbled log is told apart in the text only: a script sees the key's fault either way.
constexpr const char* HeaderKeys[] = {"none",    "first",   "wrong_key", "wrong_key",
                                      "missing", "damaged", "not_a_log"};
static_assert(std::size(HeaderKeys) == static_cast<std::size_t>(HeaderState::notALog) + 1);

constexpr const char* DamageKeys[] = {"wrong_version", "cut_entry",       "zeros",
                                      "foreign",       "zero_login_name", "zero_message",
                                      "zero_fields",   "torn_entry"};
static_assert(std::size(DamageKeys) == static_cast<std::size_t>(DamageKind::tornEntry) + 1);

constexpr const char* HiddenKeys[] = {"live", "dead", "removed", "gone", "unknown", "not_a_file"};
static_assert(std::size(HiddenKeys) == static_cast<std::size_t>(HiddenState::notAFile) + 1);

constexpr const char* HoldsKeys[] = {"nothing", "file",   "link", "folder",
                                     "fifo",    "device", "other"};
static_assert(std::size(HoldsKeys) == static_cast<std::size_t>(NameHolds::other) + 1);

constexpr const char* SetAsideKeys[] = {"second_name", "removed",    "only_name",         "held",
                                        "pending",     "not_a_file", "not_a_file_removed"};
static_assert(std::size(SetAsideKeys) ==
              static_cast<std::size_t>(SetAsideState::notAFileRemoved) + 1);

void putJsonFindings(Writer* out, const Findings* f) {
    put(out, "{\"entries\":%lld,\"header_first\":%s,\"header\":\"%s\",\"first\":",
        static_cast<long long>(f->entries), f->headerFirst ? "true" : "false",
        keyOf(HeaderKeys, f->header, "none"));
    putStamp(out, f->haveFirst, f->firstValid, f->first);
    put(out, ",\"last\":");
    putStamp(out, f->haveFirst, f->lastValid, f->last);
    put(out, ",\"wrong_version\":[");
    for (std::size_t i = 0; i < f->damage.kept; ++i)
        put(out, i == 0 ? "%lld" : ",%lld", static_cast<long long>(f->damage.items[i].damage.at));
    put(out, "],\"compressed\":%s,\"compression_damaged\":%s", f->compressed ? "true" : "false",
        f->compressionDamaged ? "true" : "false");
    put(out, ",\"damage\":[");
    for (std::size_t i = 0; i < f->damage.kept; ++i) {
        const DamageRun* run = &f->damage.items[i];
        put(out, "%s{\"at\":%lld,\"bytes\":%lld,\"kind\":\"%s\",\"entries\":%lld,\"next\":",
            i == 0 ? "" : ",", static_cast<long long>(run->damage.at),
            static_cast<long long>(run->damage.next - run->damage.at),
            keyOf(DamageKeys, run->damage.kind, "foreign"),
            static_cast<long long>(damageEntries(&run->damage)));
        if (run->damage.entryFollows)
            put(out, "%lld", static_cast<long long>(run->damage.next));
        else
            put(out, "null");
        put(out, ",\"shifted\":%lld}", static_cast<long long>(run->shifted));
    }
    put(out, "],\"damage_runs\":%lld,\"ends_out_of_step\":%s",
        static_cast<long long>(f->damage.count), f->endsOutOfStep ? "true" : "false");
    put(out, ",\"torn_tail_bytes\":%llu,\"torn_tail_foreign\":%s,\"unterminated\":",
        static_cast<unsigned long long>(f->tornBytes), f->tornForeign ? "true" : "false");
    putList(out, &f->unterminated);
    put(out, ",\"unterminated_fields\":%lld", static_cast<long long>(f->unterminated.count));
    put(out, ",\"hidden_files\":[");
    for (std::size_t i = 0; i < f->hidden.count; ++i) {
        put(out, i == 0 ? "{\"path\":" : ",{\"path\":");
        putJsonString(out, f->hidden.files[i].path);
        put(out, ",\"state\":\"%s\",\"holds\":\"%s\"}",
            keyOf(HiddenKeys, f->hidden.files[i].state, "unknown"),
            keyOf(HoldsKeys, f->hidden.files[i].holds, "other"));
    }
    put(out, "],\"set_aside_files\":[");
    for (std::size_t i = 0; i < f->setAside.count; ++i) {
        put(out, i == 0 ? "{\"path\":" : ",{\"path\":");
        putJsonString(out, f->setAside.files[i].path);
        put(out, ",\"state\":\"%s\"}", keyOf(SetAsideKeys, f->setAside.files[i].state, "held"));
    }
    put(out, "],\"times_back\":{\"count\":%lld,\"first\":[",
        static_cast<long long>(f->back.places.count));
    for (std::size_t i = 0; i < f->back.places.kept; ++i) {
        const TimeBack* place = &f->back.places.items[i];
        put(out, "%s{\"at\":%lld,\"seconds\":%lld,\"from\":\"%s\",\"to\":\"%s\"}",
            i == 0 ? "" : ",", static_cast<long long>(place->at),
            static_cast<long long>(place->seconds), place->from, place->to);
    }
    put(out, "]}");
    put(out, ",\"problems\":%d", problemCount(f));
}

} // namespace

bool writeJsonReport(const Findings* f, const Repair* repair, const Findings* again) {
    Writer out{true};
    putJsonFindings(&out, f);
    if (repair != nullptr) {
        put(&out, ",\"padded_bytes\":%lld,\"cut_bytes\":%lld,\"kept_in\":",
            static_cast<long long>(repair->paddedBytes), static_cast<long long>(repair->cutBytes));
        if (repair->keptIn != nullptr)
            putJsonString(&out, repair->keptIn);
        else
            put(&out, "null");
        put(&out, ",\"tail_left\":%s,\"removed_hidden_files\":%llu,\"after_repair\":",
            repair->tailLeft || repair->tailOutOfStep ? "true" : "false",
            static_cast<unsigned long long>(repair->removedHidden));
        if (again != nullptr) {
            putJsonFindings(&out, again);
            put(&out, "}");
        } else {
            put(&out, "null");
        }
    }
    put(&out, "}\n");
    return out.ok;
}

namespace {

const char* fieldName(std::int64_t offsetInEntry) {
    if (offsetInEntry == static_cast<std::int64_t>(NodeAddressOffset)) return "node address";
    if (offsetInEntry == static_cast<std::int64_t>(LoginNameOffset)) return "login name";
    return "message";
}

void putHeader(Writer* out, const Findings* f) {
    switch (f->header) {
    case HeaderState::first:
        put(out, "header entry first: yes\n");
        break;
    case HeaderState::wrongKey:
    case HeaderState::garbled: {
        char setting[KeyTextRoom];
        keySettingName(setting, sizeof setting);
        if (f->header == HeaderState::wrongKey) {
            put(out, "the header does not read back under this key: wrong key?\n");
            put(out, "  (the first entry is a header entry enciphered under another key than %s",
                setting);
        } else {
            put(out, "the entries do not read back as text under this key: wrong key?\n");
            put(out,
                "  (no header entry, and not one of the first entries reads back as text "
                "under %s",
                setting);
        }
        put(out, ": set MARKLET_KEY or MARKLET_KEY_FILE to the key of this log)\n");
        break;
    }
    case HeaderState::missing:
        put(out, "header entry first: no: the log begins with an ordinary entry\n");
        put(out, "  (another tool made this log, or cut its start away, as a rotation by copy "
                 "and truncate does; the entries read as they are; rotate with 'tallyset "
                 "rotate', which begins each new log with its header entry)\n");
        break;
    case HeaderState::damaged:
        put(out, "header entry first: no: the first entry is damaged (see below)\n");
        break;
    case HeaderState::notALog:
        put(out, "%s\n", NotALog);
        break;
    case HeaderState::none:
        if (f->entries == 0 && f->tornBytes == 0) {
            put(out, "no header entry: the log is empty\n");
            put(out, "  (another tool made or emptied it, as a rotation by create or "
                     "copytruncate does; marklet appends to it without a header entry; rotate "
                     "with 'tallyset rotate', which begins each new log with its header "
                     "entry)\n");
        }
        break;
    }
}

void putHidden(Writer* out, const HiddenLeft* hidden) {
    if (hidden->holds != NameHolds::file && hidden->state == HiddenState::removed) {
        put(out, "repaired: removed %s, %s at a hidden name\n", hidden->path,
            nameHoldsText(hidden->holds));
        return;
    }
    if (hidden->state == HiddenState::notAFile) {
        put(out, "hidden name that holds %s, not a file of a run: %s", nameHoldsText(hidden->holds),
            hidden->path);
        if (hidden->error != 0) {
            char reason[256];
            platform.errorText(hidden->error, reason, sizeof reason);
            put(out, " (it cannot be removed: %s)\n", reason);
        } else {
            put(out, hidden->holds == NameHolds::folder
                         ? " (--repair removes it when it is empty)\n"
                         : " (--repair removes the name, not what it may stand for)\n");
        }
        return;
    }
    if (hidden->isTheLog && hidden->state == HiddenState::dead) {
        put(out,
            "hidden file that is a second name of the log: %s (left by a run killed as it put "
            "the log in place; --repair removes the name, the log keeps its entries)\n",
            hidden->path);
        return;
    }
    if (hidden->isTheLog && hidden->state == HiddenState::removed) {
        put(out, "repaired: removed %s, a second name of the log\n", hidden->path);
        return;
    }
    switch (hidden->state) {
    case HiddenState::dead:
        put(out,
            "hidden file left by a run that ended: %s (never put in place; its entries were "
            "never reported as logged; --repair removes it)\n",
            hidden->path);
        break;
    case HiddenState::live:
        put(out, "hidden file of a run still at work: %s\n", hidden->path);
        break;
    case HiddenState::unknown: {
        char reason[256];
        platform.errorText(hidden->error, reason, sizeof reason);
        put(out, "hidden file beside the log, whose run cannot be told alive or ended: %s (%s)\n",
            hidden->path, reason);
        break;
    }
    case HiddenState::removed:
        put(out,
            "repaired: removed %s, left by a run that ended (its entries were never reported as "
            "logged)\n",
            hidden->path);
        break;
    case HiddenState::gone:
    case HiddenState::notAFile:
        break;
    }
}

// The warning of times that go backwards, with the first places.
void putTimesBack(Writer* out, const TimesBack* back) {
    constexpr long long size = static_cast<long long>(LogRecordSize);
    if (back->places.count == 0) return;
    put(out,
        "warning: the times of entries go backwards by more than %lld minutes %lld time%s "
        "(stations on other clocks or in other time zones?)\n",
        static_cast<long long>(BackSlackSeconds / 60), static_cast<long long>(back->places.count),
        back->places.count == 1 ? "" : "s");
    for (std::size_t i = 0; i < back->places.kept; ++i) {
        const TimeBack* place = &back->places.items[i];
        long long at = static_cast<long long>(place->at);
        long long seconds = static_cast<long long>(place->seconds);
        put(out, "  entry %lld at byte %lld: %s after %s, %lld:%02lld:%02lld back\n", at / size, at,
            place->to, place->from, seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    if (back->places.more() > 0)
        put(out, "  (and %lld more)\n", static_cast<long long>(back->places.more()));
}

// The line of one name set aside (without its line end), into text of size bytes.
void describeSetAside(const SetAside* left, char* text, std::size_t size) {
    char words[256] = "";
    if (left->error != 0) platform.errorText(left->error, words, sizeof words);
    switch (left->state) {
    case SetAsideState::secondName:
        std::snprintf(text, size,
                      "old log set aside by a rotation: %s (a second name of its archive, kept "
                      "by a reader or a read-only file%s%s; --repair removes the name, the "
                      "archive keeps the entries)",
                      left->path, left->error != 0 ? "; not removed: " : "", words);
        break;
    case SetAsideState::removed:
    case SetAsideState::pending:
        std::snprintf(text, size,
                      "repaired: removed %s, a second name of an archive that a rotation set "
                      "aside%s",
                      left->path,
                      left->state == SetAsideState::pending
                          ? "; a reader still holds the file, and the name goes once it lets go"
                          : "");
        break;
    case SetAsideState::onlyName:
        std::snprintf(text, size,
                      "old log set aside by a rotation: %s, the only name of its entries (its "
                      "archive is gone); left as it is",
                      left->path);
        break;
    case SetAsideState::notAFile: {
        bool stays = left->error != 0; // a repair could not remove it
        std::snprintf(text, size,
                      "%s stands at %s, a name a rotation sets an old log aside under%s%s%s",
                      nameHoldsText(left->holds), left->path,
                      stays ? ", and cannot be removed (" : "; --repair removes it",
                      stays ? words : "", stays ? "); move it away" : "");
        break;
    }
    case SetAsideState::notAFileRemoved:
        std::snprintf(text, size,
                      "repaired: removed %s that stood at %s, a name a rotation sets an old log "
                      "aside under",
                      nameHoldsText(left->holds), left->path);
        break;
    case SetAsideState::held:
        std::snprintf(text, size,
                      "old log set aside by a rotation: %s (%s); it goes once the reader that "
                      "holds it lets it go",
                      left->path, words);
        break;
    }
}

// The lines of the names a rotation set aside: those left, or (removed) those a repair removed.
void putSetAside(Writer* out, const SetAsideList* list, bool removed) {
    for (std::size_t i = 0; i < list->count; ++i) {
        if (wasRemoved(list->files[i].state) != removed) continue;
        char line[2 * 4096 + 512];
        describeSetAside(&list->files[i], line, sizeof line);
        put(out, "%s\n", line);
    }
}

// The findings' lines, all but the last.
void putFindings(Writer* out, const char* path, const Findings* f) {
    constexpr long long size = static_cast<long long>(LogRecordSize);
    put(out, "%s: %lld entries\n", path, static_cast<long long>(f->entries));
    if (f->compressed) put(out, "compressed: gzip, read inflated\n");
    if (f->compressionDamaged)
        put(out, "compression damaged: the entries after the damage are not read (see above)\n");
    putHeader(out, f);
    if (f->haveFirst) {
        put(out, "first: %s\n", f->firstValid ? f->first : "(no valid date and time)");
        put(out, "last: %s\n", f->lastValid ? f->last : "(no valid date and time)");
    }
    for (std::size_t i = 0; i < f->damage.kept; ++i) {
        const DamageRun* run = &f->damage.items[i];
        char what[256];
        describeDamage(&run->damage, what, sizeof what);
        if (run->shifted > 0)
            put(out, "damage: %s; the %lld entr%s after it stand%s out of step\n", what,
                static_cast<long long>(run->shifted), run->shifted == 1 ? "y" : "ies",
                run->shifted == 1 ? "s" : "");
        else
            put(out, "damage: %s\n", what);
    }
    if (f->damage.more() > 0)
        put(out, "damage: %lld more runs of damage after these\n",
            static_cast<long long>(f->damage.more()));
    if (f->endsOutOfStep)
        put(out, "the log ends out of step with whole entries after damage: a repair cannot mend "
                 "that, and marklet pads it with zero bytes to append in step again; 'tallyset "
                 "rotate' begins a new log\n");
    if (f->tornBytes > 0 && !f->tornForeign)
        put(out, "torn tail: %llu bytes at byte %lld\n",
            static_cast<unsigned long long>(f->tornBytes), static_cast<long long>(f->tornAt));
    if (f->tornBytes > 0 && f->tornForeign)
        put(out,
            "torn tail: %llu bytes at byte %lld that do not begin as an entry does: foreign "
            "bytes, not a torn entry\n",
            static_cast<unsigned long long>(f->tornBytes), static_cast<long long>(f->tornAt));
    for (std::size_t i = 0; i < f->unterminated.kept; ++i) {
        long long at = static_cast<long long>(f->unterminated.items[i]);
        put(out, "no terminator: %s field of entry %lld at byte %lld\n", fieldName(at % size),
            at / size, at);
    }
    if (f->unterminated.more() > 0)
        put(out, "no terminator: %lld more fields after these\n",
            static_cast<long long>(f->unterminated.more()));
    putTimesBack(out, &f->back);
    for (std::size_t i = 0; i < f->hidden.count; ++i)
        if (f->hidden.files[i].state != HiddenState::removed) putHidden(out, &f->hidden.files[i]);
    if (f->hidden.listError != 0) {
        char reason[256];
        platform.errorText(f->hidden.listError, reason, sizeof reason);
        put(out, "hidden files beside the log: the folder cannot be listed (%s)\n", reason);
    }
    putSetAside(out, &f->setAside, false);
}

void putVerdict(Writer* out, const char* path, const Findings* f) {
    int problems = problemCount(f);
    if (problems == 0)
        put(out, "%s: clean\n", path);
    else
        put(out, "%s: %d problem%s\n", path, problems, problems == 1 ? "" : "s");
}

} // namespace

bool writeTextReport(const char* path, const Findings* f, const Repair* repair,
                     const Findings* again) {
    Writer out{true};
    putFindings(&out, path, f);
    if (repair != nullptr) {
        if (repair->paddedBytes > 0)
            put(&out, "repaired: torn tail padded with %lld zero bytes\n",
                static_cast<long long>(repair->paddedBytes));
        if (repair->cutBytes > 0)
            put(&out, "repaired: %lld foreign bytes at byte %lld kept in %s and cut off the log\n",
                static_cast<long long>(repair->cutBytes), static_cast<long long>(repair->cutAt),
                repair->keptIn);
        if (repair->tailLeft)
            put(&out, "not repaired: the foreign bytes at the end follow an entry with a wrong "
                      "version word, so they may be the end of an entry out of step; they are "
                      "left as they are\n");
        if (repair->tailOutOfStep)
            put(&out, "not repaired: the torn tail follows entries that stand out of step after "
                      "damage (see above); it is left as it is\n");
        for (std::size_t i = 0; i < f->hidden.count; ++i)
            if (f->hidden.files[i].state == HiddenState::removed)
                putHidden(&out, &f->hidden.files[i]);
        putSetAside(&out, &f->setAside, true);
    }
    if (again != nullptr) {
        put(&out, "checked again after the repair:\n");
        putFindings(&out, path, again);
    }
    putVerdict(&out, path, again != nullptr ? again : f);
    return out.ok;
}

void sayRotationNotice(const RotationNotice& notice) {
    char words[256] = "";
    if (notice.error != 0) platform.errorText(notice.error, words, sizeof words);
    switch (notice.what) {
    case RotationSettle::finished:
        complainFormatted(notice.log,
                          "finished the rotation to %s that a stopped run left half done",
                          notice.archive);
        return;
    case RotationSettle::notFinished:
        complainFormatted(notice.log,
                          "the rotation to %s that a stopped run left half done could not be "
                          "finished (%s); %s is still a second name of the log",
                          notice.archive, words, notice.archive);
        return;
    case RotationSettle::secondNameStays:
        complainFormatted(notice.log,
                          "%s is a second name of the log, left by a rotation that did not "
                          "finish, and could not be removed (%s); 'tallyset rotate %s %s' "
                          "finishes the rotation",
                          notice.archive, words, notice.log, notice.archive);
        return;
    case RotationSettle::secondNameRemoved:
        complainFormatted(notice.log,
                          "removed %s, a second name of the log left by a rotation that did not "
                          "finish; nothing was rotated",
                          notice.archive);
        return;
    case RotationSettle::failed:
        complainOfError(notice.log, notice.error);
        return;
    }
}

void sayJournalDoubt(const FollowNotice& notice) {
    complain(notice.file, journalDoubtText(notice.what));
}
