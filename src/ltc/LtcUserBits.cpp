/*
 * Fills LTC frames with their label, user bits, flags and parity. composeFrame does this for one
 * frame, deriving the date from wall-clock nanoseconds and a zone offset by integer arithmetic
 * alone. The other functions convert the user-bit setting between its struct, a 64-bit word and
 * hex text. No state is kept between calls.
 */
#include "ltc/LtcUserBits.h"

#include <cstdlib>

namespace vq {
namespace {

constexpr std::int64_t kDayNs = 86'400'000'000'000;

// Rounds down where C++ division rounds towards zero, so a moment 1 ns before 1970 falls on day
// -1, not day 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
    int year, month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate civilFromDays(std::int64_t days) {
    // Counts from 1 March of year 0, so that a leap day ends its year. Day 0 becomes 719468: era
    // 4, day 135080 of it, year 369, day 306, mp 10, which comes out as 1 January 1970.
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

// "+HHMM", as libltc reads the zone.
void zoneText(std::int32_t seconds, char (&text)[6]) {
    // Seconds short of a whole minute are dropped: -12600 gives 210 minutes and "-0330".
    const std::int32_t minutes = std::abs(seconds) / 60;
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    text[0] = seconds < 0 ? '-' : '+';
    text[1] = static_cast<char>('0' + hours / 10 % 10);
    text[2] = static_cast<char>('0' + hours % 10);
    text[3] = static_cast<char>('0' + rest / 10);
    text[4] = static_cast<char>('0' + rest % 10);
    text[5] = '\0';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The flags as the 24 and 30 frame layouts number them; at 25 they sit on
// other bits of the word.
void setBinaryGroupFlags(LTCFrame& frame, bool flag0, bool flag1, bool flag2, LtcLayout layout) {
    frame.binary_group_flag_bit1 = flag1 ? 1 : 0;  // bit 58 in both
    // Each branch leaves alone the bit libltc uses for parity in that layout: 59 at 25 frames, 27
    // otherwise.
    if (layout == LtcLayout::Pal25) {
        frame.biphase_mark_phase_correction = flag0 ? 1 : 0;  // bit 27
        frame.binary_group_flag_bit0 = flag2 ? 1 : 0;         // bit 43
    } else {
        frame.binary_group_flag_bit0 = flag0 ? 1 : 0;  // bit 43
        frame.binary_group_flag_bit2 = flag2 ? 1 : 0;  // bit 59
    }
}

}  // namespace

LTC_TV_STANDARD tvStandard(LtcLayout layout) {
    switch (layout) {
        case LtcLayout::Film24:
            return LTC_TV_FILM_24;
        case LtcLayout::Pal25:
            return LTC_TV_625_50;
        case LtcLayout::Ntsc30:
            break;
    }
    return LTC_TV_525_60;
}

std::uint64_t UserBits::pack() const {
    // Hex with 0x12345678 packs to 0x212345678; a single word lets LtcSignal replace kind and
    // digits in one atomic store.
    return std::uint64_t{hex} | std::uint64_t{static_cast<std::uint32_t>(kind)} << 32;
}

UserBits UserBits::unpack(std::uint64_t word) {
    return {userBitsKindForValue(static_cast<std::int32_t>(word >> 32)),
            static_cast<std::uint32_t>(word)};
}

UserBitsKind userBitsKindForValue(std::int32_t stored) {
    switch (stored) {
        case 1:
            return UserBitsKind::DateAndZone;
        case 2:
            return UserBitsKind::Hex;
        default:
            return UserBitsKind::None;
    }
}

std::optional<std::uint32_t> readUserBitsHex(std::string_view text) {
    std::uint32_t value = 0;
    int digits = 0;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int v = hexValue(c);
        // A ninth digit is refused before the shift, which would push the first one out of the 32
        // bits.
        if (v < 0 || ++digits > 8) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(v);
    }
    return digits == 8 ? std::optional<std::uint32_t>(value) : std::nullopt;
}

std::string userBitsHexText(std::uint32_t hex) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Filled from the right, so leading zeros stay: 0xAB gives "000000AB", which readUserBitsHex
    // accepts.
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, hex >>= 4) {
        text[static_cast<std::size_t>(i)] = kDigits[hex & 0x0F];
    }
    return text;
}

void composeFrame(LTCFrame& frame, const FrameContent& c, LtcLayout layout) {
    const LTC_TV_STANDARD standard = tvStandard(layout);
    SMPTETimecode time{};
    time.hours = c.label.hours;
    time.mins = c.label.minutes;
    time.secs = c.label.seconds;
    time.frame = c.label.frames;
    const bool date = c.userBits.kind == UserBitsKind::DateAndZone;
    if (date) {
        // The offset is added before the split into days: 23:30 UTC at +3600 seconds already gives
        // the next day's date.
        const CivilDate d =
            civilFromDays(floorDiv(c.wallNs + std::int64_t{c.zoneSeconds} * 1'000'000'000, kDayNs));
        time.years = static_cast<unsigned char>(d.year % 100);
        time.months = static_cast<unsigned char>(d.month);
        time.days = static_cast<unsigned char>(d.day);
        zoneText(c.zoneSeconds, time.timezone);
    }
    ltc_time_to_frame(&frame, &time, standard, date ? LTC_USE_DATE : 0);
    if (!date) {
        // Without LTC_USE_DATE libltc leaves the user bits as they were, so zeros are written too,
        // or an earlier date would stay in the frame. 0x12345678 puts 8 in user1 and 1 in user8.
        const std::uint32_t bits = c.userBits.kind == UserBitsKind::Hex ? c.userBits.hex : 0;
        frame.user1 = bits & 0x0F;
        frame.user2 = bits >> 4 & 0x0F;
        frame.user3 = bits >> 8 & 0x0F;
        frame.user4 = bits >> 12 & 0x0F;
        frame.user5 = bits >> 16 & 0x0F;
        frame.user6 = bits >> 20 & 0x0F;
        frame.user7 = bits >> 24 & 0x0F;
        frame.user8 = bits >> 28 & 0x0F;
    }
    frame.dfbit = c.dropFrame ? 1 : 0;
    frame.col_frame = 0;
    setBinaryGroupFlags(frame, false, c.wallClock, date, layout);
    // Comes last because parity covers the whole word; a bit changed afterwards would spoil it.
    ltc_frame_set_parity(&frame, standard);
}

}  // namespace vq
