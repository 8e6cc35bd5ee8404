/*
 * Converts between date-time text and seconds since 1970, doing the calendar arithmetic itself,
 * without the system's time zone or locale. Reading scans the text strictly from left to right,
 * checks the ranges, and turns the date into a day count from which the offset is subtracted.
 * Writing goes the other way: it adds the offset, limits the result to four-digit years, settles
 * on whole microseconds and splits these into days and time of day. The two day-count functions
 * are inverses of each other and must be changed together.
 */
#include "core/text/ISO8601.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pirok::iso8601 {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // Rounds down for negative years too. January of year 0 gives y = -1, and (-1 - 399) / 400 is
    // era -1, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * k + 2) / 5 is the number of days before the k-th month after March: 0 for March, 31
    // for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the count at 1970-01-01. That date gives
    // era 4 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 is 145999, which gives year 399; without it the result would be
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula. Day 305 gives month 9 (December) and day 31, day 306 gives month
    // 10 (January) and day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they were moved out of.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A cursor over the text. A failed match leaves the position where it was, so another form can be
// tried at the same place.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Exactly `count` decimal digits.
    bool digits(std::size_t count, unsigned& value) {
        // The position never passes the end, so this subtraction cannot wrap around.
        if (text_.size() - position_ < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[position_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        position_ += count;
        return true;
    }
    bool literal(char c) {
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }
    bool either(char a, char b) { return literal(a) || literal(b); }
    std::optional<char> peek() const {
        if (position_ < text_.size()) return text_[position_];
        return std::nullopt;
    }
    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::optional<Date> read(std::string_view text, Fraction fraction) {
    Scanner s(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') || !s.digits(2, day)) {
        return std::nullopt;
    }
    if (!s.either('T', 't')) return std::nullopt;
    if (!s.digits(2, hour) || !s.literal(':') || !s.digits(2, minute) || !s.literal(':') || !s.digits(2, second)) {
        return std::nullopt;
    }
    // The month is checked first, and the short circuit keeps a bad month away from the table in
    // daysInMonth.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

    double fractionalPart = 0;
    if (s.literal('.')) {
        if (fraction == Fraction::forbidden) return std::nullopt;
        double scale = 0.1;
        int count = 0;
        while (s.peek() && *s.peek() >= '0' && *s.peek() <= '9') {
            unsigned digit = 0;
            // The digit is known to be there; this call takes its value and moves the scanner on,
            // without which the loop would not end.
            s.digits(1, digit);
            if (count < 15) fractionalPart += digit * scale;  // beyond that a double holds nothing more
            scale /= 10;
            ++count;
        }
        // A point needs at least one digit after it.
        if (count == 0) return std::nullopt;
    } else if (fraction == Fraction::required) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    if (s.either('Z', 'z')) {
        offsetSeconds = 0;
    } else if (auto sign = s.peek(); sign && (*sign == '+' || *sign == '-')) {
        s.literal(*sign);
        unsigned offsetHours = 0, offsetMinutes = 0;
        if (!s.digits(2, offsetHours) || !s.literal(':') || !s.digits(2, offsetMinutes)) return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // The cast to int comes before the sign, since multiplying an unsigned value by -1 would
        // wrap. "-00:30" gives -1800.
        offsetSeconds = static_cast<int>(offsetHours * 3600 + offsetMinutes * 60) * (*sign == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // Text after the zone makes the whole input invalid.
    if (!s.atEnd()) return std::nullopt;

    const std::int64_t days = daysFromCivil(year, month, day);
    // The fields are local time, so the offset is subtracted: 05:06:07+02:00 is 18367 - 7200 =
    // 11167, or 03:06:07 UTC. The 64-bit day term comes first, which keeps the sum signed for
    // dates before 1970.
    const std::int64_t whole = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return Date(static_cast<double>(whole) + fractionalPart);
}

namespace {

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr double firstWritable = -62167219200.0;
constexpr double pastWritable = 253402300800.0;

}  // namespace

// The upper bound is excluded. The check is made in UTC, whereas write applies its limits after
// adding the offset.
bool writable(Date date) {
    const double s = date.secondsSince1970;
    return std::isfinite(s) && s >= firstWritable && s < pastWritable;
}

std::string write(Date date, Style style) {
    const int digits = style.fractionalDigits < 0 ? 0 : (style.fractionalDigits > 9 ? 9 : style.fractionalDigits);
    int offset = style.offsetMinutes;
    if (offset > 23 * 60 + 59) offset = 23 * 60 + 59;
    if (offset < -(23 * 60 + 59)) offset = -(23 * 60 + 59);

    // Settle on whole microseconds first so that 0.123 written with three digits stays .123
    // although the double holds 0.12299999…; then cut to the precision asked for.
    double local = date.secondsSince1970 + offset * 60.0;
    if (!(local >= firstWritable)) local = firstWritable;  // not-a-number too
    // Doubles of this size lie about 30 microseconds apart, so the value just below the bound
    // still rounds to a microsecond in year 9999.
    if (local >= pastWritable) local = std::nextafter(pastWritable, 0.0);
    const auto micros = static_cast<std::int64_t>(std::llround(local * 1e6));
    // Plain division rounds toward zero, which is wrong before 1970. One microsecond before the
    // epoch must give second -1 and sub 999999, that is 23:59:59.999999 of the day before.
    auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const std::int64_t seconds = floorDiv(micros, 1000000);
    std::int64_t sub = micros - seconds * 1000000;  // 0 … 999999
    const std::int64_t days = floorDiv(seconds, 86400);
    const std::int64_t secondOfDay = seconds - days * 86400;
    const Civil civil = civilFromDays(days);

    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                          static_cast<long long>(civil.year), civil.month, civil.day,
                          static_cast<long long>(secondOfDay / 3600), static_cast<long long>(secondOfDay / 60 % 60),
                          static_cast<long long>(secondOfDay % 60));
    std::string out(buffer, static_cast<std::size_t>(n));
    if (digits > 0) {
        // Nine digits of nanoseconds from the microsecond value, cut to the precision asked for.
        n = std::snprintf(buffer, sizeof buffer, ".%06lld000", static_cast<long long>(sub));
        // The extra character is the point: three digits of ".123456000" give ".123".
        out.append(buffer, static_cast<std::size_t>(digits) + 1);
    }
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is written separately because the hour alone would lose it: -30 minutes has
        // hour 0 and must become "-00:30".
        const int a = std::abs(offset);
        n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace pirok::iso8601
