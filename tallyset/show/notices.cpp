// show's words of the follower's and the cursor's notices.
#include "notices.h"

#include "frame.h"
#include "journal.h"
#include "logargs.h"
#include "logcreate.h"
#include "pathname.h"
#include "platform.h"

#include <cstdio>

namespace {

// Why an archive is not read.
const char* archiveWords(const FollowNotice& notice) {
    // Each branch returns a string literal, so the caller may keep the pointer and has nothing to
    // free.
    switch (notice.what) {
    case FollowEvent::archiveElsewhere:
        return "rotated out of the log to another folder, which only the rotation journal names: "
               "not read; show it with 'tallyset show'";
    case FollowEvent::archiveIsLink:
        return "a symbolic link where the log rotated out to this name should be: not read";
    case FollowEvent::archiveGone:
        return "the log rotated out to this name is gone, and no compressed copy of it stands "
               "beside it (removed?)";
    // Unlike the other cases, these words say that part of the archive is read; the count
    // sayArchive appends then covers what stays unwritten.
    case FollowEvent::archiveDamaged:
        return "the log rotated out to this name was compressed since, and its compressed copy is "
               "damaged: read as far as it inflates";
    // Every event without a case above lands here, so a new archive event needs its own case or it
    // is reported as a file that took the name. Without a known count, the words add a second
    // possible cause.
    default:
        return notice.countKnown
                   ? "not the log that was rotated out to this name (another file took it): not "
                     "read"
                   : "not the log that was rotated out to this name (another file took it), or "
                     "the journal was written on another system, which it does not tell by "
                     "content: not read";
    }
}

// An archive not read, with how many entries that leaves unwritten where the journal knows.
void sayArchive(const FollowNotice& notice) {
    // Must hold the longest text of archiveWords plus the tail appended below; snprintf would
    // silently cut anything longer, still ending it with a null.
    char text[320];
    const char* why = archiveWords(notice);
    // Only exactly 1 takes the singular, so a count of 0 reads "0 entries".
    const char* entries = notice.left == 1 ? "entry" : "entries";
    // The unknown count is tested first because left and from are not printed for it. Otherwise
    // left 1 with from 0 ends in "; 1 entry not written", while a positive from adds the byte
    // after which entries are missing.
    if (!notice.countKnown)
        std::snprintf(text, sizeof text,
                      "%s; how many entries are not written is not known (the rotation journal "
                      "has no content line for it)",
                      why);
    else if (notice.from > 0)
        std::snprintf(text, sizeof text, "%s; %lld %s after byte %lld not written", why,
                      static_cast<long long>(notice.left), entries,
                      static_cast<long long>(notice.from));
    else
        std::snprintf(text, sizeof text, "%s; %lld %s not written", why,
                      static_cast<long long>(notice.left), entries);
    complain(notice.file, text);
}

// The words of the notices that name nothing but their file.
struct FixedWords {
    FollowEvent what;
    const char* words;
};
// Searched in order, and the first match wins. An event listed here never reaches the switch in
// sayFollowNotice, so one whose words need more than the file belongs there instead.
constexpr FixedWords FollowWords[] = {
    {FollowEvent::journalUnknowable,
     "the rotation journal, written on another system without content lines, cannot tell "
     "whether the file the log's name holds now is the one that followed; going on with it"},
    {FollowEvent::journalSilent,
     "the rotation journal does not tell where a log that held this name in between went: its "
     "entries are not written; going on with the log"},
    {FollowEvent::entryGone, "the entry the cursor names is no longer there (the log was cut); "
                             "starting from the start of the log"},
    {FollowEvent::entryGoneInArchive,
     "the entry the cursor names is no longer in this file, where the log was rotated out to "
     "(another file took its name, or it was cut): not read; going on with the file after it"},
    {FollowEvent::fileNotFollowed,
     "the file the cursor names is no longer the log, and the rotation journal does not tell "
     "where it went; starting from the start of the log"},
    {FollowEvent::noSuccessor, "the rotation journal does not tell which file followed the last "
                               "one it names; starting from the start of the log"},
};

} // namespace

// Tries the fixed words first, then the events that need a detail of the notice, and leaves the
// rest to sayArchive. runShow also hands this function to startAtCursor as its callback, so the
// signature must suit both uses.
void sayFollowNotice(const FollowNotice& notice) {
    for (const FixedWords& fixed : FollowWords)
        if (fixed.what == notice.what) {
            complain(notice.file, fixed.words);
            // Without this return the event would go on to the default below and be reported a
            // second time, as an archive.
            return;
        }
    switch (notice.what) {
    case FollowEvent::nameHoldsOther: {
        // The fixed words take 95 characters and the null one more, which leaves 64 for what
        // notLogText answers; longer words are cut.
        char reason[160];
        std::snprintf(reason, sizeof reason,
                      "the log's name now holds %s; still reading the file it held, and waiting "
                      "for a log under the name",
                      notLogText(notice.kind));
        complain(notice.file, reason);
        return;
    }
    case FollowEvent::journalForeign:
    case FollowEvent::journalWritable:
    case FollowEvent::journalOwnerUnknown:
        complain(notice.file, journalDoubtText(notice.what));
        return;
    case FollowEvent::archiveUnreadable:
        complainOfReadError(notice.file, notice.error);
        return;
    // What is left is taken to be about an archive, so an event that is not needs a row in
    // FollowWords or a case above.
    default:
        sayArchive(notice);
        return;
    }
}

// Kinds that carry details are handled first, each reading its own fields of the refusal; the
// others need only the path and fixed words.
void sayCursorRefusal(const CursorRefusal& refused) {
    if (refused.what == CursorRefused::logNotOpen) {
        complainOfOpen(refused.path, &refused.open);
        return;
    }
    if (refused.what == CursorRefused::failed) {
        complainOfError(refused.path, refused.error);
        return;
    }
    if (refused.what == CursorRefused::nameTaken) {
        // Filled before the message is formed, since the system's words for the error go in its
        // parentheses.
        char error[256];
        platform.errorText(refused.error, error, sizeof error);
        // A plain file is worded here, and nameHoldsText words whatever else may stand at the
        // name.
        complainFormatted(refused.path,
                          "%s stands at the cursor's %s name and cannot be removed (%s); "
                          "nothing is shown until it is moved away",
                          refused.holds == NameHolds::file ? "a file"
                                                           : nameHoldsText(refused.holds),
                          refused.which, error);
        return;
    }
    // The last arm also catches any kind not tested before it, so a new kind needs its own test or
    // it is called a malformed cursor.
    complain(refused.path,
             refused.what == CursorRefused::noMemory ? "out of memory"
             : refused.what == CursorRefused::inUse
                 ? "the cursor is in use: another show ships with it now"
             : refused.what == CursorRefused::notRegular
                 ? "the cursor file is not a regular file"
                 : "not a cursor of tallyset show (tallyset-cursor 1 <device> <inode> <offset> "
                   "<check>)");
}

bool saveCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                const unsigned char last[LogRecordSize]) {
    // Zeroed, so that a field storeCursor leaves unset is not read as garbage by sayCursorRefusal.
    CursorRefusal refused{};
    // Success says nothing; on false the reason is already on standard error, so the caller need
    // only end with its status.
    if (storeCursor(cursor, identity, offset, last, &refused)) return true;
    sayCursorRefusal(refused);
    return false;
}
