/*
 * Turns a count of seconds since 1970 into UTC text by integer arithmetic alone. Each write
 * function makes a Writer over the caller's buffer, puts the date and time first, then any
 * fraction and the zone, and ends with finish, which adds the NUL and gives the length. The
 * Writer's size is the state they share, so the order of calls is the order of the text. The
 * format functions run the same code on a stack buffer and copy the result into a string.
 */
#include "diagnostics/utc_time.h"

namespace vexa::diagnostics {
namespace {

struct Civil {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the well-known era-based method).
Civil civil_from_unix(std::int64_t unix_seconds)
{
    // Division truncates toward zero, so a time before 1970 leaves a negative rest and needs a day
    // borrowed: -1 gives day 0, rest -1, then day -1, rest 86399, which is 1969-12-31T23:59:59.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days now count from 0000-03-01, which puts the leap day last in its year. Day 0 becomes
    // 719468: era 4, day_of_era 135080, year_of_era 369, day_of_year 306, shifted_month 10, hence
    // 1 January, and the year is 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era
        = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    Civil civil;
    civil.day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    civil.month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    civil.year = static_cast<std::int64_t>(year_of_era) + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<unsigned>(rest / 3600);
    civil.minute = static_cast<unsigned>(rest / 60 % 60);
    civil.second = static_cast<unsigned>(rest % 60);
    return civil;
}

class Writer {
public:
    explicit Writer(std::span<char, UTC_TEXT_CAPACITY> out)
        : m_out(out)
    {
    }

    void text(const char* value)
    {
        while (*value != '\0')
            put(*value++);
    }

    // Zero-padded to at least `width` digits.
    void number(std::uint64_t value, unsigned width)
    {
        // The greatest 64-bit value has 20 digits. They come out lowest first and are put in
        // reverse.
        char digits[20];
        unsigned count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (unsigned i = count; i < width; ++i)
            put('0');
        while (count > 0)
            put(digits[--count]);
    }

    void date_time(std::int64_t unix_seconds)
    {
        const Civil civil = civil_from_unix(unix_seconds);
        // The sign stays outside the padding: year -5 is written "-0005".
        if (civil.year < 0) {
            put('-');
            number(static_cast<std::uint64_t>(-civil.year), 4);
        } else {
            number(static_cast<std::uint64_t>(civil.year), 4);
        }
        put('-');
        number(civil.month, 2);
        put('-');
        number(civil.day, 2);
        put('T');
        number(civil.hour, 2);
        put(':');
        number(civil.minute, 2);
        put(':');
        number(civil.second, 2);
    }

    std::size_t finish()
    {
        m_out[m_size] = '\0';
        return m_size;
    }

private:
    void put(char c)
    {
        // Keeps the last place free for the NUL that finish writes; characters beyond it are
        // dropped.
        if (m_size + 1 < m_out.size())
            m_out[m_size++] = c;
    }

    std::span<char, UTC_TEXT_CAPACITY> m_out;
    std::size_t m_size = 0;
};

} // namespace

std::size_t write_utc_seconds(std::span<char, UTC_TEXT_CAPACITY> out, std::int64_t unix_seconds)
{
    Writer writer(out);
    writer.date_time(unix_seconds);
    writer.text("Z");
    return writer.finish();
}

std::size_t write_utc_precise(
    std::span<char, UTC_TEXT_CAPACITY> out, std::int64_t unix_seconds, std::uint32_t nanoseconds)
{
    Writer writer(out);
    // Whole seconds inside the nanoseconds are carried over: 1'500'000'000 adds one second and
    // leaves ".500".
    writer.date_time(unix_seconds + nanoseconds / 1'000'000'000);
    nanoseconds %= 1'000'000'000;
    if (nanoseconds != 0) {
        writer.text(".");
        // The width keeps leading zeros, which carry the value: 5'000'000 ns is ".005", and 1'500
        // ns needs all nine digits, ".000001500".
        if (nanoseconds % 1'000'000 == 0)
            writer.number(nanoseconds / 1'000'000, 3);
        else if (nanoseconds % 1'000 == 0)
            writer.number(nanoseconds / 1'000, 6);
        else
            writer.number(nanoseconds, 9);
    }
    writer.text("+00:00");
    return writer.finish();
}

std::string format_utc_seconds(std::int64_t unix_seconds)
{
    char buffer[UTC_TEXT_CAPACITY];
    return std::string(buffer, write_utc_seconds(buffer, unix_seconds));
}

std::string format_utc_precise(std::int64_t unix_seconds, std::uint32_t nanoseconds)
{
    char buffer[UTC_TEXT_CAPACITY];
    return std::string(buffer, write_utc_precise(buffer, unix_seconds, nanoseconds));
}

} // namespace vexa::diagnostics
