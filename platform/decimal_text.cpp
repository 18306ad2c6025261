/*
 * Reads with strtoll, which stops at the first non-digit, then clamps to int: 4294967297 gives
 * INT_MAX.
 */
#include "platform/decimal_text.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace platform {

int DecimalToInt(std::string_view text)
{
    const std::string s(text); // strtoll needs the terminating zero
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace platform
