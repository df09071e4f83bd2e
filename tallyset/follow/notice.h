// What the follower and the cursor have to tell that is no failure of theirs: a file of the
// chain that is not read, a place that is no longer there, what the log's name holds, a rotation
// journal that is not believed (which every reader of journals is told, check and rotate too). They
// hand it as a record to the command's sink, which words it; nothing in follow/ prints these.
#pragma once

#include "platform.h"

#include <cstdint>

enum class FollowEvent {
    // file: the log's path; kind: what its name holds now (said once for each change)
    nameHoldsOther,
    // file: the archive a rotation journal names; left and from: what is not written of it
    archiveElsewhere,  // rotated out to another folder, which only the journal names
    archiveIsLink,     // a symbolic link stands at its name
    archiveGone,       // nothing readable stands at its name, nor at its compressed name
    archiveNotTheLog,  // another file took its name
    archiveUnreadable, // it could not be opened or read: error (osError.noMemory for memory)
    archiveDamaged,    // compressed since, and damaged: read up to the damage (from: how far)
    // file: the log's path
    journalUnknowable, // a journal without content lines cannot tell the successor
    journalSilent,     // the journal does not tell where a log in between went
    // file: the journal's path, which is not believed and read as no journal (journalDoubtText)
    journalForeign,      // owned by neither the log's owner nor this user
    journalWritable,     // others than its owner may write it
    journalOwnerUnknown, // its owner or the log's cannot be told
    // the cursor's start; file: the log's path
    entryGone,          // the entry the cursor names is no longer in the log
    entryGoneInArchive, // file: the archive, which no longer holds it (another file took the
                        // archive's name and inode, or it was cut): not read
    fileNotFollowed,    // the cursor's file is not the log and the journal does not name it
    noSuccessor         // the journal does not tell which file followed the last it names
};

struct FollowNotice {
    FollowEvent what;
    const char* file;
    OsPathKind kind;   // nameHoldsOther
    bool countKnown;   // archive*: the journal has a content line (left is known)
    std::int64_t left; // archive*: the entries not written
    std::int64_t from; // archive*: the byte they are counted from (0: the whole file)
    int error = 0;     // archiveUnreadable: the seam's error
};

// The command's sink of notices.
using FollowNotices = void (*)(const FollowNotice& notice);
