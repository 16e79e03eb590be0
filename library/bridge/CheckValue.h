// The check values that tie each stored text and state to the write that stored it.
#pragma once

#include <cstddef>
#include <cstdint>

// The check value of a text (its characters, without the length byte or the NUL) or of the state's four
// words, as written by write number write under check kind (kCheckTitle ... kCheckState). A store left
// over from any other write, or a mix of two, matches it only by a 1 in 2^32 chance.
uint32_t CheckValue(const void* bytes, size_t length, uint32_t write, size_t kind);
