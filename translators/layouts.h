// The two line layouts: Fennix's fixed-column text report and FennixCD's comma-delimited file.
#pragma once

#include "core.h"

extern const TranslatorLayout fennixLayout;
extern const TranslatorLayout fennixcdLayout;
