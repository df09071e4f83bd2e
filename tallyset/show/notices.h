// The words of what the follower and the cursor tell (follow/notice.h), on standard error.
#pragma once

#include "notice.h"

// Says notice on standard error, naming its file, as show has always said it.
void sayFollowNotice(const FollowNotice& notice);
