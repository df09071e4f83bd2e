// The translators' record loop over in-memory files: the bytes given stand for a log, and both
// line layouts turn it into lines as the programs do, with no file or exit of the harness's own.
#pragma once

#include <cstddef>
#include <cstdint>

// Translates size bytes of data as a log, once with each layout, through the file layer with
// the platform's file calls answered from memory; the platform table is restored afterwards.
// Answers nullptr when every rule that holds for any input held, else the rule that broke.
const char* translateLogBytes(const std::uint8_t* data, std::size_t size);
