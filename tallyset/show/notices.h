// The words of what the follower and the cursor tell (follow/notice.h) and of why the cursor
// refused (follow/cursor.h), on standard error.
#pragma once

#include "cursor.h"
#include "notice.h"

// Says notice on standard error, naming its file, as show has always said it.
void sayFollowNotice(const FollowNotice& notice);

// Says why the cursor refused, naming the file it refused on.
void sayCursorRefusal(const CursorRefusal& refused);

// Saves the cursor's place (storeCursor) and says why when it cannot. false when it cannot.
bool saveCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                const unsigned char last[LogRecordSize]);
