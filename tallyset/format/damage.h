// Damage in words: the one text that names what a reader met (describeDamage), and the colour
// of a line that names it on a terminal.
#pragma once

#include "scan.h"

#include <cstddef>

// The words that name the damage, at most size - 1 bytes and a NUL in text: what the bytes are,
// where they lie, how large they are, and where entries go on. One form for every reader.
void describeDamage(const ScanDamage* damage, char* text, std::size_t size);

// The SGR sequences around a line of standard error that names damage, when colour is on.
constexpr char DamageColor[] = "\x1b[31m";
constexpr char ColorReset[] = "\x1b[0m";
