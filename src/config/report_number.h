// The parsing report's numbers: what the C library's printf writes for "%g" (precision 6) in the
// "C" locale, which is also what a standard stream with its default settings writes for a double.
//
// The report has two numbers per point, and the standard library's general conversion
// (std::to_chars with a precision) is slow enough to be most of a large plant's preparation.
// Here a number is scaled by an exact power of ten into [10^5, 10^6), one rounding away from the
// exact product, so that its six significant digits are the scaled value rounded to a whole
// number. The scaled value is off the exact one by less than 2^-53 of it, about 10^-10 of a
// unit; only when it lies within ten times that of a half (where the rounding could go either
// way), or when the power of ten would not be exact (numbers below 10^-17 or from 10^28 on),
// does the general conversion decide.
//
// Header-only, no state: any thread.
#ifndef VELQUOR_CONFIG_REPORT_NUMBER_H_
#define VELQUOR_CONFIG_REPORT_NUMBER_H_

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velquor {

// Room that writeReportNumber() needs: "-1.23457e-308" and the like.
inline constexpr std::size_t kReportNumberRoom = 32;

// Writes number as printf("%g") would, into out (kReportNumberRoom bytes); returns the end.
inline char* writeReportNumber(char* out, double number) {
  char* const limit = out + kReportNumberRoom;
  const auto general = [&] {
    return std::to_chars(out, limit, number, std::chars_format::general, 6).ptr;
  };
  // The powers of ten that a double holds exactly.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int kLargestPower = 22;
  // How near a half the scaled value may come: ten times its error.
  constexpr double kMargin = 1e-9;

  const double magnitude = std::fabs(number);
  if (!std::isfinite(magnitude)) return general();
  // Whole numbers below a million, the common case: their digits.
  if (magnitude < 1e6 && magnitude == static_cast<double>(static_cast<std::int32_t>(magnitude))) {
    if (std::signbit(number)) *out++ = '-';
    return std::to_chars(out, limit, static_cast<std::int32_t>(magnitude)).ptr;
  }

  // The decimal exponent: 10^exponent <= magnitude < 10^(exponent + 1), first from the binary
  // exponent (2^binary <= magnitude < 2^(binary + 1) for a normal number) times log10(2) as
  // 78913 / 2^18, which may be one too low, then from the scaled value.
  const int binary =
      static_cast<int>((std::bit_cast<std::uint64_t>(magnitude) >> 52) & 0x7FF) - 1023;
  int exponent = (binary * 78913) >> 18;
  double scaled = 0.0;
  for (int attempt = 0;; ++attempt) {
    const int shift = 5 - exponent;
    if (shift > kLargestPower || shift < -kLargestPower || attempt == 3) return general();
    scaled = shift >= 0 ? magnitude * kPowers[shift] : magnitude / kPowers[-shift];
    if (scaled >= 1e6) {
      ++exponent;
    } else if (scaled < 1e5) {
      --exponent;
    } else {
      break;
    }
  }
  // Near an end of the range the exponent may be one off, which changes nothing: a scaled value
  // that rounds to 10^6 is carried below, and the exact value's own rounding gives the same.
  const auto whole = static_cast<std::int32_t>(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < kMargin) return general();
  auto digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits == 1000000) {
    digits = 100000;
    ++exponent;
  }

  // The six digits, two at a time from a table: three independent divisions, not a chain.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const auto pair = [](char* into, std::int32_t twoDigits) {
    const std::size_t at = 2 * static_cast<std::size_t>(twoDigits);
    into[0] = kPairs[at];
    into[1] = kPairs[at + 1];
  };
  // Copies below move whole eight-byte runs of text, the digits and zeros after them: fixed-size
  // copies cost less than loops of a varying count.
  char text[16] = {};
  pair(text, digits / 10000);
  pair(text + 2, digits / 100 % 100);
  pair(text + 4, digits % 100);
  int count = 6;
  while (count > 1 && text[count - 1] == '0') --count;

  if (std::signbit(number)) *out++ = '-';
  if (exponent >= 0 && exponent < 6) {
    // Fixed notation: the digits before the point, as many as the places (zeros past the
    // significant ones), then the point and the rest.
    const int places = exponent + 1;
    std::memcpy(out, text, 8);
    if (count <= places) return out + places;
    out[places] = '.';
    std::memcpy(out + places + 1, text + places, 8);
    return out + count + 1;
  }
  if (exponent < 0 && exponent >= -4) {
    // 0., the zeros after the point, then the digits.
    static constexpr char kLead[] = {'0', '.', '0', '0', '0'};
    std::memcpy(out, kLead, sizeof kLead);
    const int zeros = -exponent - 1;
    std::memcpy(out + 2 + zeros, text, 8);
    return out + 2 + zeros + count;
  }
  *out++ = text[0];
  if (count > 1) {
    *out++ = '.';
    for (int i = 1; i < count; ++i) *out++ = text[i];
  }
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int power = exponent < 0 ? -exponent : exponent;
  if (power < 10) *out++ = '0';
  return std::to_chars(out, limit, power).ptr;
}

}  // namespace velquor

#endif  // VELQUOR_CONFIG_REPORT_NUMBER_H_
