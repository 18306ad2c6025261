#pragma once
// Decimal numbers in configuration and spool files, read as the C library's
// atoi reads them (white space, an optional sign, the leading digits; 0 when
// there are none), but held at the ends of int instead of wrapping: a line
// of 4294967297 is a large number, never 1.
#include <string_view>

namespace platform {

int DecimalToInt(std::string_view text);

} // namespace platform
