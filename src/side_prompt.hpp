#pragma once

#include "side.hpp"

#include <cstdio>
#include <optional>

// Shows the side menu on standard output and reads the answer from
// standard input.
std::optional<Side> askSide();

// Reads one decimal integer from `in` the way "%d" does (white space and
// empty lines skipped, optional sign, digits up to the first non-digit, the
// rest left unread) and maps it to a side: only the value 2 means Romans.
// No number, the end of input and values outside 32 bits all mean Gauls.
// A read that fails is no answer at all: none.
std::optional<Side> readSide(std::FILE* in);
