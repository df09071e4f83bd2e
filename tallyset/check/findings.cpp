// The findings of a check: the walk over a log's entries into findings, the looks at the hidden
// files beside it, and the count of problems.
#include "findings.h"

#include "allocation.h"
#include "cipher.h"
#include "frame.h"
#include "keyfit.h"
#include "logrecord.h"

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

void noteUnterminated(Findings* findings, const unsigned char* entry, std::int64_t at) {
    for (int field = 0; field < 3; ++field)
        if (entry[FieldStarts[field] + FieldWidths[field] - 1] != 0)
            findings->unterminated.add(at + static_cast<std::int64_t>(FieldStarts[field]));
}

// Notes the entry's time against the one before it.
void noteTime(TimesBack* back, const unsigned char* entry, std::int64_t at) {
    std::int64_t seconds;
    if (!entrySeconds(entry, &seconds)) return;
    if (back->havePrevious && seconds < back->previous - BackSlackSeconds) {
        TimeBack place{};
        // Only a step that is kept has its words formed.
        if (back->places.keepsMore()) {
            place.at = at;
            place.seconds = back->previous - seconds;
            unsigned char previous[LogRecordSize] = {};
            std::memcpy(previous, back->previousStamp, sizeof back->previousStamp);
            formTimestamp(previous, place.from);
            formTimestamp(entry, place.to);
        }
        back->places.add(place);
    }
    back->havePrevious = true;
    back->previous = seconds;
    std::memcpy(back->previousStamp, entry, sizeof back->previousStamp);
}

// Notes the entry at offset at, which the walk read as an entry, of inStep entries in step from
// it in the walk's block. Only its version word and its three terminators are looked at, and its
// date and time; the date and time of the last entry are formed once the walk has ended.
void noteEntry(Findings* findings, const unsigned char* entry, std::size_t inStep,
               std::int64_t at) {
    if (!findings->haveFirst) {
        findings->haveFirst = true;
        findings->header = at == 0 ? headerStateOf(entry, inStep) : findings->header;
        findings->headerFirst = findings->header == HeaderState::first;
        findings->firstValid = formTimestamp(entry, findings->first);
    }
    noteTime(&findings->back, entry, at);
    if ((entry[NodeAddressOffset + NodeAddressWidth - 1] |
         entry[LoginNameOffset + LoginNameWidth - 1] | entry[MessageOffset + MessageWidth - 1]) !=
        0)
        noteUnterminated(findings, entry, at);
    if (findings->shiftedSinceRun && findings->damage.kept > 0 &&
        findings->damage.kept == static_cast<std::size_t>(findings->damage.count))
        ++findings->damage.items[findings->damage.kept - 1].shifted;
    ++findings->entries;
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

bool walkLog(LogScan* scan, Findings* findings) {
    const unsigned char* entries;
    std::size_t count;
    std::int64_t at;
    std::size_t length;
    ScanStep step = ScanStep::end;
    unsigned char last[NodeAddressOffset]; // the version, date and time of the last entry
    bool ended = false;
    while (!ended && (step = nextRun(scan, &entries, &count, &at, &length)) == ScanStep::entry) {
        if (length < LogRecordSize) {
            findings->tornBytes = length;
            findings->tornAt = at;
            findings->tornForeign = !beginsAsEntry(entries, length);
            if (at == 0 && findings->tornForeign) findings->header = HeaderState::notALog;
            break;
        }
        const unsigned char* lastEntry = nullptr;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* entry = entries + i * LogRecordSize;
            std::int64_t offset = at + static_cast<std::int64_t>(i) * EntrySize;
            if (!beginsEntry(entry)) {
                std::int64_t limit = fileSize(scan->file);
                if (limit < 0) {
                    complainOfError(scan->path, lastError());
                    return false;
                }
                ScanDamage damage;
                ScanCheck check = checkEntry(scan, entry, offset, limit, &damage);
                if (check == ScanCheck::failed) return false;
                if (check == ScanCheck::damaged) {
                    noteDamage(findings, &damage);
                    if (damage.entryFollows) {
                        skipTo(scan, damage.next);
                    } else {
                        ended = true;
                        findings->endsOutOfStep = damage.at % EntrySize != 0;
                    }
                    break;
                }
            }
            // Damage within an entry is a finding of its own; the entry still counts.
            ScanDamage within;
            if (hasZeroField(entry) && damagedWithin(entry, offset, LogRecordSize, &within))
                noteDamage(findings, &within);
            noteEntry(findings, entry, count - i, offset);
            lastEntry = entry;
        }
        if (lastEntry != nullptr) std::memcpy(last, lastEntry, sizeof last);
    }
    if (!ended && step == ScanStep::failed) return false;
    findings->phase = (findings->tornAt >= 0 ? findings->tornAt : scan->offset) % EntrySize;
    if (!ended) findings->endsOutOfStep = findings->phase != 0;
    if (findings->haveFirst) {
        unsigned char stamp[LogRecordSize] = {};
        std::memcpy(stamp, last, sizeof last);
        findings->lastValid = formTimestamp(stamp, findings->last);
    }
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
