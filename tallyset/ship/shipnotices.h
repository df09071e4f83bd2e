// The shipper's words of what the follower and the cursor tell (follow/notice.h, cursor.h).
#pragma once

#include "cursor.h"
#include "notice.h"

// Says notice on standard error, naming its file: what is not shipped and why.
void sayShipNotice(const FollowNotice& notice);

// Says why the cursor refused to start or to save, naming its file.
void sayShipCursorRefusal(const CursorRefusal& refused);

// Stores the place as storeCursor does; a refusal is said. false then.
bool saveShipCursor(CursorFile* cursor, OsFileIdentity identity, std::int64_t offset,
                    const unsigned char last[LogRecordSize]);
