// The shipper's words of the follower's and the cursor's notices and refusals: a command words
// the records follow/ hands it, and ship says what is not shipped.
#include "shipnotices.h"

#include "frame.h"
#include "journal.h"
#include "logargs.h"
#include "logcreate.h"
#include "pathname.h"
#include "platform.h"

#include <cstdio>

namespace {

// Why a file of the chain is passed over, or where a start from the cursor begins instead.
const char* noticeWords(FollowEvent what) {
    // Gives words only for events that need nothing but a fixed text. sayShipNotice formats the
    // result with %s, which must not get a null pointer, so a new event needs either words here or
    // a case of its own there.
    switch (what) {
    case FollowEvent::archiveElsewhere:
        return "rotated out to another folder, which only the rotation journal names: not shipped";
    case FollowEvent::archiveIsLink:
        return "a symbolic link stands where the log was rotated out to: not shipped";
    case FollowEvent::archiveGone:
        return "the log rotated out to this name is gone, compressed copy and all: not shipped";
    case FollowEvent::archiveNotTheLog:
        return "another file took the name the log was rotated out to: not shipped";
    // Unlike the archive events above it, this one does not mean that the file is skipped: the
    // part that inflates is shipped, and the words say so.
    case FollowEvent::archiveDamaged:
        return "the compressed copy of the log rotated out to this name is damaged: shipped as "
               "far as it inflates";
    case FollowEvent::journalUnknowable:
        return "the rotation journal cannot tell whether the file the name holds now followed "
               "the one shipped; going on with it";
    case FollowEvent::journalSilent:
        return "the rotation journal does not tell where a log that held this name in between "
               "went: its entries are not shipped";
    case FollowEvent::entryGone:
        return "the entry the cursor names is no longer there (the log was cut); shipping from "
               "the log's start";
    // Differs from entryGone in where shipping goes on: here with the file after the archive,
    // there from the start of the log.
    case FollowEvent::entryGoneInArchive:
        return "the entry the cursor names is no longer in this file, where the log was rotated "
               "out to (another file took its name, or it was cut): not shipped; going on with "
               "the file after it";
    case FollowEvent::fileNotFollowed:
        return "the rotation journal does not tell where the file the cursor names went; "
               "shipping from the log's start";
    case FollowEvent::noSuccessor:
        return "the rotation journal does not tell which file followed the last one it names; "
               "shipping from the log's start";
    default:
        return nullptr;
    }
}

} // namespace

void sayShipNotice(const FollowNotice& notice) {
    // Handled before the text is built, because this notice carries an error number and the
    // message has to be made from that.
    if (notice.what == FollowEvent::archiveUnreadable) {
        complainOfReadError(notice.file, notice.error);
        return;
    }
    // snprintf cuts a longer text at 399 characters and ends it with NUL, so a long wording loses
    // its tail but does not overrun the buffer.
    char text[400];
    switch (notice.what) {
    case FollowEvent::nameHoldsOther:
        std::snprintf(text, sizeof text,
                      "the log's name now holds %s; still shipping the file it held, and "
                      "waiting for a log under the name",
                      notLogText(notice.kind));
        break;
    // The three doubts about the journal take their wording from journalDoubtText, so they have no
    // case in noticeWords.
    case FollowEvent::journalForeign:
    case FollowEvent::journalWritable:
    case FollowEvent::journalOwnerUnknown:
        std::snprintf(text, sizeof text, "%s", journalDoubtText(notice.what));
        break;
    default:
        // The number of entries is added only when there is one to tell: 3 left ends the message
        // with "(3 entries)", 1 with "(1 entry)", and 0 leaves the brackets out.
        if (notice.left > 0)
            std::snprintf(text, sizeof text, "%s (%lld %s)", noticeWords(notice.what),
                          static_cast<long long>(notice.left),
                          notice.left == 1 ? "entry" : "entries");
        else
            std::snprintf(text, sizeof text, "%s", noticeWords(notice.what));
        break;
    }
    complain(notice.file, text);
}

// Turns each way a cursor can be refused into one message naming refused.path. There is no
// default, so a new CursorRefused value without a case would be passed over in silence.
void sayShipCursorRefusal(const CursorRefusal& refused) {
    switch (refused.what) {
    case CursorRefused::logNotOpen: // said where the log was opened
        return;
    case CursorRefused::failed:
        complainOfError(refused.path, refused.error);
        return;
    // The error text is fetched first because it goes in the middle of the sentence, between what
    // stands at the name and what the user has to do about it. A plain file is worded here; other
    // kinds get their words from nameHoldsText.
    case CursorRefused::nameTaken: {
        char error[256];
        platform.errorText(refused.error, error, sizeof error);
        complainFormatted(refused.path,
                          "%s stands at the cursor's %s name and cannot be removed (%s); "
                          "nothing is shipped until it is moved away",
                          refused.holds == NameHolds::file ? "a file"
                                                           : nameHoldsText(refused.holds),
                          refused.which, error);
        return;
    }
    case CursorRefused::noMemory:
        complain(refused.path, "out of memory");
        return;
    case CursorRefused::inUse:
        complain(refused.path, "the cursor is in use: another run ships with it now");
        return;
    case CursorRefused::notRegular:
        complain(refused.path, "the cursor file is not a regular file");
        return;
    case CursorRefused::notACursor:
        complain(refused.path, "not a cursor of tallyset (tallyset-cursor 1 <device> <inode> "
                               "<offset> <check>)");
        return;
    }
}

// Stores the place in the log and words the refusal itself if that fails, so a caller only has to
// act on false and should not complain again. last is passed as a bare pointer, whatever the
// brackets suggest, so it has to point at LogRecordSize bytes.
bool saveShipCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                    const unsigned char last[LogRecordSize]) {
    CursorRefusal refused{};
    if (storeCursor(cursor, identity, offset, last, &refused)) return true;
    sayShipCursorRefusal(refused);
    return false;
}
