#pragma once
// Reading and writing the internet date-time form of ISO 8601 (RFC 3339):
//   2025-03-04T05:06:07Z, 2025-03-04T05:06:07.123Z, 2025-03-04T05:06:07+02:00, …07.5-00:30.
// A time zone ("Z" or an offset of hours and minutes) is always required; "T" and "Z" may also
// be written in lower case. Seconds may be 60 (a leap second counts as the next second).
#include "core/base/Date.h"

#include <optional>
#include <string>
#include <string_view>

namespace pirok::iso8601 {

// Whether the text must, may or must not carry fractional seconds.
enum class Fraction { optional, required, forbidden };

// The point in time the text names, or none when it is not an internet date-time.
std::optional<Date> read(std::string_view text, Fraction fraction = Fraction::optional);

struct Style {
    int fractionalDigits = 0;  // 0 … 9; 0 writes whole seconds
    int offsetMinutes = 0;     // 0 writes "Z", else "+hh:mm" / "-hh:mm" (at most ±23:59)
};

// Whether the date can be written: a finite time in the years 0000 to 9999 (UTC), the range of
// four-digit years. A date read from outside that is not writable counts as unreadable there.
bool writable(Date date);

// The date in the internet date-time form. Whole seconds are not rounded up: a time is written
// as the last instant of the given precision at or before it (to the microsecond). A time
// outside the four-digit years (after the offset) is written as the nearest one inside them.
std::string write(Date date, Style style = {});

}  // namespace pirok::iso8601
