// The findings of a check: the walk over a log's entries into findings, the looks at the hidden
// files beside it, and the count of problems.
#include "findings.h"

#include "allocation.h"
#include "cipher.h"
#include "keyfit.h"
#include "logrecord.h"
#include "ordered.h"
#include "walk.h"

#include <cstring>
#include <iterator>

namespace {

// The ends of the three text fields: a well-formed field's last byte is zero.
constexpr std::size_t FieldStarts[3] = {NodeAddressOffset, LoginNameOffset, MessageOffset};
constexpr std::size_t FieldWidths[3] = {NodeAddressWidth, LoginNameWidth, MessageWidth};

// The header finding of each answer of the readers' one test of the key, in KeyFit's order: a
// log whose first entries read back as text, or tell nothing, begins without its header entry.
constexpr HeaderState HeaderOfFit[] = {HeaderState::first, HeaderState::wrongKey,
                                       HeaderState::missing, HeaderState::garbled,
                                       HeaderState::missing};
static_assert(std::size(HeaderOfFit) == static_cast<std::size_t>(KeyFit::unknown) + 1);

// The header finding from the entries in step from the log's start (count of them at entries).
HeaderState headerStateOf(const unsigned char* entries, std::size_t count) {
    auto fit = static_cast<std::size_t>(keyFitOf(entries, count, cipherKey()));
    return fit < std::size(HeaderOfFit) ? HeaderOfFit[fit] : HeaderState::missing;
}

// Notes a step of the entries' times: the entry at at, whose version, date and time words are
// stamp, of its time seconds, against the one before it.
void noteTime(TimesBack* back, std::int64_t seconds, const unsigned char* stamp, std::int64_t at) {
    if (back->havePrevious && seconds < back->previous - BackSlackSeconds) {
        TimeBack place{};
        // Only a step that is kept has its words formed.
        if (back->places.keepsMore()) {
            place.at = at;
            place.seconds = back->previous - seconds;
            formTimestamp(back->previousStamp, place.from);
            formTimestamp(stamp, place.to);
        }
        back->places.add(place);
    }
    back->havePrevious = true;
    back->previous = seconds;
    std::memcpy(back->previousStamp, stamp, sizeof back->previousStamp);
}

// The day of the entry looked at last and the seconds of its start, so that the entries of one
// day, most of a log, have their time told without counting the days up to it again.
struct LastDay {
    bool filled;
    bool valid;
    unsigned char words[HourOffset - YearOffset]; // its year, month and day words
    std::int64_t start;
};

// The entry's time as entrySeconds tells it: false when its words make no valid date and time.
bool secondsOf(LastDay* day, const unsigned char* entry, std::int64_t* seconds) {
    if (!day->filled || std::memcmp(day->words, entry + YearOffset, sizeof day->words) != 0) {
        std::memcpy(day->words, entry + YearOffset, sizeof day->words);
        day->filled = true;
        day->valid = calendarSeconds(wordAt(entry, YearOffset), wordAt(entry, MonthOffset),
                                     wordAt(entry, DayOffset), 0, 0, 0, &day->start);
    }
    int hour = static_cast<std::int16_t>(wordAt(entry, HourOffset));
    int minute = static_cast<std::int16_t>(wordAt(entry, MinuteOffset));
    int second = static_cast<std::int16_t>(wordAt(entry, SecondOffset));
    if (!day->valid || !isTimeOfDay(hour, minute, second)) return false;
    *seconds = day->start + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return true;
}

// What one part of the walk's entries holds, noted by the runner's worker apart from the parts
// before it (in the worker's notes) and merged into the findings in the log's order by the sink.
struct PartNotes {
    std::int64_t entries;
    std::int64_t firstAt; // the offset of its first entry
    bool firstValid;
    char first[TimestampLength + 1];
    unsigned char last[NodeAddressOffset]; // the version, date and time of its last entry
    // Its first entry with a valid time, whose step from the entries before the part the merge
    // tells; the steps after it within the part are in back.
    bool timed;
    std::int64_t timedAt;
    std::int64_t timedSeconds;
    unsigned char timedStamp[NodeAddressOffset];
    TimesBack back;
    OffsetList unterminated;
    LastDay day;
};

// Notes the entry at offset at into the part's notes. Only its version word and its three
// terminators are looked at, and its date and time.
void noteEntry(PartNotes* part, const unsigned char* entry, std::int64_t at) {
    if (part->entries == 0) {
        part->firstAt = at;
        part->firstValid = formTimestamp(entry, part->first);
    }
    std::int64_t seconds;
    if (secondsOf(&part->day, entry, &seconds)) {
        if (!part->timed) {
            part->timed = true;
            part->timedAt = at;
            part->timedSeconds = seconds;
            std::memcpy(part->timedStamp, entry, sizeof part->timedStamp);
            part->back.havePrevious = true;
            part->back.previous = seconds;
            std::memcpy(part->back.previousStamp, entry, sizeof part->back.previousStamp);
        } else if (seconds < part->back.previous - BackSlackSeconds) {
            noteTime(&part->back, seconds, entry, at);
        } else {
            part->back.previous = seconds;
            std::memcpy(part->back.previousStamp, entry, sizeof part->back.previousStamp);
        }
    }
    if ((entry[NodeAddressOffset + NodeAddressWidth - 1] |
         entry[LoginNameOffset + LoginNameWidth - 1] | entry[MessageOffset + MessageWidth - 1]) !=
        0)
        for (int field = 0; field < 3; ++field)
            if (entry[FieldStarts[field] + FieldWidths[field] - 1] != 0)
                part->unterminated.add(at + static_cast<std::int64_t>(FieldStarts[field]));
    ++part->entries;
}

// The walk of a check: the findings so far, and what the merge needs of the log's start.
struct FindingsWalk {
    Findings* findings;
    HeaderState headerAtStart; // what the first entries tell when the log begins with one
    unsigned char last[NodeAddressOffset];
    bool ended; // damage ran to the log's end
};

// The former: notes count entries, in the worker's notes of the part.
int noteEntries(void* /*context*/, const unsigned char* entries, std::int64_t count,
                std::int64_t offset, OrderedBuffer* buffer, std::int64_t* dealt) {
    auto* part = static_cast<PartNotes*>(buffer->notes);
    if (buffer->noted == 0) {
        *part = PartNotes{};
        buffer->noted = 1;
    }
    for (std::int64_t k = 0; k < count; ++k)
        noteEntry(part, entries + k * EntrySize, offset + k * EntrySize);
    if (count > 0) std::memcpy(part->last, entries + (count - 1) * EntrySize, sizeof part->last);
    *dealt = count;
    return 0;
}

// Adds the kept items of a part's list to the findings' own, and counts the rest.
template <class T, std::size_t N> void addKept(FirstKept<T, N>* to, const FirstKept<T, N>& from) {
    for (std::size_t i = 0; i < from.kept; ++i)
        to->add(from.items[i]);
    to->count += from.more();
}

// The sink: merges a part's notes into the findings, in the log's order. The header finding
// is what the log's first entries tell, read before the walk (headerAtStart), so that it is the
// same however the walk's parts fall.
int mergePart(void* context, const OrderedBuffer* buffer) {
    auto* walk = static_cast<FindingsWalk*>(context);
    Findings* findings = walk->findings;
    const auto* part = static_cast<const PartNotes*>(buffer->notes);
    if (buffer->noted == 0 || part->entries == 0) return 0;
    if (!findings->haveFirst) {
        findings->haveFirst = true;
        if (part->firstAt == 0) findings->header = walk->headerAtStart;
        findings->headerFirst = findings->header == HeaderState::first;
        findings->firstValid = part->firstValid;
        std::memcpy(findings->first, part->first, sizeof findings->first);
    }
    TimesBack* back = &findings->back;
    if (part->timed) {
        noteTime(back, part->timedSeconds, part->timedStamp, part->timedAt);
        addKept(&back->places, part->back.places);
        back->previous = part->back.previous;
        std::memcpy(back->previousStamp, part->back.previousStamp, sizeof back->previousStamp);
    }
    addKept(&findings->unterminated, part->unterminated);
    DamageList* damage = &findings->damage;
    if (findings->shiftedSinceRun && damage->kept > 0 &&
        damage->kept == static_cast<std::size_t>(damage->count))
        damage->items[damage->kept - 1].shifted += part->entries;
    findings->entries += part->entries;
    std::memcpy(walk->last, part->last, sizeof walk->last);
    return 0;
}

// Notes a run of damage. Damage at the log's start tells what the log is: one that begins with
// damage in step with whole entries after it (a damaged header entry, zeros in place of the first
// entries) is a log whose start was damaged; anything else at the start is no log at all.
void noteDamage(Findings* findings, const ScanDamage* damage) {
    DamageList* list = &findings->damage;
    list->add(DamageRun{*damage, 0});
    findings->shiftedSinceRun = damage->next % EntrySize != 0;
    bool noEntry = damage->kind == DamageKind::foreign || damage->kind == DamageKind::zeros;
    if (!damage->entryFollows && noEntry && damage->at % EntrySize == 0)
        findings->foreignEnd = damage->at;
    if (!findings->haveFirst && damage->at == 0)
        findings->header = damage->entryFollows && !damageShifts(damage) ? HeaderState::damaged
                                                                         : HeaderState::notALog;
}

// Notes the log's torn tail: length bytes at at, fewer than an entry, which are no damage of
// their own but the end of an entry still being written, or of bytes that are none.
void noteTorn(Findings* findings, const unsigned char* bytes, std::size_t length, std::int64_t at) {
    findings->tornBytes = length;
    findings->tornAt = at;
    findings->tornForeign = bytes == nullptr || !beginsAsEntry(bytes, length);
    if (at == 0 && findings->tornForeign) findings->header = HeaderState::notALog;
}

// The walk's damage, in the log's order: each run is a finding, and damage within an entry too,
// whose entry still counts (take). The torn last entry, and bytes too few for an entry at the
// log's end, are its torn tail, as every reader of a log tells it, and no entry.
WalkStep noteWalkDamage(void* context, const ScanDamage* damage, const unsigned char* entry,
                        std::int64_t at) {
    auto* walk = static_cast<FindingsWalk*>(context);
    Findings* findings = walk->findings;
    std::int64_t length = damage->next - damage->at;
    if (damage->kind == DamageKind::tornEntry) {
        noteTorn(findings, entry, static_cast<std::size_t>(length), at);
        return WalkStep::pass;
    }
    if (entry == nullptr && !damage->entryFollows && length < EntrySize) {
        noteTorn(findings, nullptr, static_cast<std::size_t>(length), at);
        return WalkStep::pass;
    }
    noteDamage(findings, damage);
    if (!damage->entryFollows) {
        walk->ended = true;
        findings->endsOutOfStep = damage->at % EntrySize != 0;
    }
    return WalkStep::take;
}

// Entries of a part of the walk; a log of twice as few is walked by the calling thread alone.
constexpr std::int64_t FindingsPartEntries = 4096;
constexpr OrderedShape FindingsShape = {
    .partEntries = FindingsPartEntries,
    // Entries read at once: a check does little with each, so that fewer and larger reads pay,
    // but a stretch between damage reads a whole slice however few entries it holds.
    .sliceEntries = 256,
    .room = 0, // nothing is formed: the findings are in the notes
    .notesRoom = sizeof(PartNotes),
    .maxThreads = 8,
    .parallelFrom = 2 * FindingsPartEntries,
    .stopCode = 0,
};

} // namespace

void collectHidden(const char* hidden, void* context) {
    HiddenList* list = static_cast<HiddenList*>(context);
    HiddenLeft* slot = roomForOne(&list->files, list->count, &list->room);
    char* path = slot != nullptr ? copyText(hidden, std::strlen(hidden)) : nullptr;
    if (path == nullptr) {
        list->shortOfMemory = true;
        return;
    }
    *slot = HiddenLeft{path, HiddenState::unknown, 0, false, NameHolds::file};
    ++list->count;
}

namespace {

// Whether the hidden file at name is a second name of the log, whose writers' lock this run
// holds: a run killed as it put a new log in place, between the log's name and the removal of
// the hidden one, leaves that. Its run has ended, since a run holds the log's lock byte until it
// has removed the hidden name; the log keeps its entries when that name goes. dead (or removed,
// with remove) when it is; unknown when it is not or cannot be told.
HiddenState isSecondNameOf(FileHandle log, const char* name, bool remove, int* error) {
    FileHandle hidden = openFile(name, sharedReadOnly | refuseLink);
    if (hidden == noFile) return HiddenState::unknown;
    bool same = sameFile(log, hidden) == 1;
    closeFile(hidden);
    if (!same) return HiddenState::unknown;
    if (!remove) return HiddenState::dead;
    std::int64_t removed = platform.remove(name);
    if (removed == 0) return HiddenState::removed;
    *error = static_cast<int>(-removed);
    return HiddenState::dead;
}

} // namespace

void tellHidden(FileHandle log, HiddenLeft* hidden, bool remove) {
    hidden->holds = whatNameHolds(hidden->path);
    if (hidden->holds == NameHolds::file) {
        hidden->state = isSecondNameOf(log, hidden->path, remove, &hidden->error);
        hidden->isTheLog = hidden->state != HiddenState::unknown;
        if (hidden->isTheLog) return;
        hidden->state = testHiddenFile(hidden->path, remove, &hidden->error);
        if (hidden->state != HiddenState::notAFile) return;
        hidden->holds = whatNameHolds(hidden->path); // it changed in the meantime
    }
    if (hidden->holds == NameHolds::nothing) {
        hidden->state = HiddenState::gone;
        return;
    }
    hidden->state = HiddenState::notAFile;
    if (!remove) return;
    std::int64_t removed = removeHiddenName(hidden->path);
    if (removed == 0)
        hidden->state = HiddenState::removed;
    else
        hidden->error = static_cast<int>(-removed);
}

// Frees the hidden files' names.
void releaseFindings(Findings* findings) {
    for (std::size_t i = 0; i < findings->hidden.count; ++i)
        platform.release(findings->hidden.files[i].path);
    platform.release(findings->hidden.files);
    releaseSetAside(&findings->setAside);
    *findings = Findings{};
}

bool walkFindings(LogScan* scan, Findings* findings, int* error) {
    FindingsWalk walk{findings, HeaderState::missing, {}, false};
    // What the log's first entries tell of its header, read whole up front as every reader's
    // key test reads them: the same entries, whatever damage lies among them.
    unsigned char start[KeyFitEntries * LogRecordSize];
    std::int64_t got = readWhole(systemFileOf(scan->file), start, sizeof start, 0);
    if (got < 0) {
        *error = static_cast<int>(-got);
        return false;
    }
    walk.headerAtStart = headerStateOf(start, static_cast<std::size_t>(got) / LogRecordSize);
    // The whole log as it stands, its torn last entry read under the writers' lock.
    const EntryWalk entries{.scan = scan,
                            .limit = -1,
                            .waitAtEnd = false,
                            .shape = FindingsShape,
                            .form = noteEntries,
                            .sink = mergePart,
                            .context = &walk,
                            .onDamage = noteWalkDamage};
    WalkResult walked = walkEntries(&entries);
    if (walked.end == WalkEnd::failed) {
        *error = walked.error;
        return false;
    }
    findings->phase = (findings->tornAt >= 0 ? findings->tornAt : walked.offset) % EntrySize;
    if (!walk.ended) findings->endsOutOfStep = findings->phase != 0;
    if (findings->haveFirst) findings->lastValid = formTimestamp(walk.last, findings->last);
    return true;
}

namespace {

bool isHeaderProblem(HeaderState header) {
    return header == HeaderState::wrongKey || header == HeaderState::garbled ||
           header == HeaderState::missing || header == HeaderState::damaged ||
           header == HeaderState::notALog;
}

} // namespace

int problemCount(const Findings* findings) {
    std::int64_t problems = findings->damage.count + findings->unterminated.count;
    if (findings->tornBytes > 0) ++problems;
    if (findings->compressionDamaged) ++problems;
    if (isHeaderProblem(findings->header)) ++problems;
    for (std::size_t i = 0; i < findings->hidden.count; ++i) {
        HiddenState state = findings->hidden.files[i].state;
        if (state == HiddenState::dead || state == HiddenState::unknown ||
            state == HiddenState::notAFile)
            ++problems;
    }
    for (std::size_t i = 0; i < findings->setAside.count; ++i)
        if (!wasRemoved(findings->setAside.files[i].state)) ++problems;
    return problems > 0x7fffffff ? 0x7fffffff : static_cast<int>(problems);
}
