#include "quellbrook/base/decimal.h"

#include <algorithm>
#include <array>
#include <functional>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"

namespace quellbrook {

namespace {

// Values are kept within fixed limits so that no input, however absurd, can make
// an operation slow or exhaust memory: the exponent stays within +-999,999 and a
// coefficient (or an integer made from a value) has at most 5,000 digits.
constexpr std::int64_t kMaxExponent = 999'999;
constexpr std::size_t kMaxDigits = 5'000;
// Arithmetic context: 28 significant digits, ties to even.
constexpr std::size_t kPrecision = 28;

using u128 = unsigned __int128;

constexpr std::array<std::uint64_t, 20> kPow10 = [] {
  std::array<std::uint64_t, 20> p{};
  std::uint64_t v = 1;
  for (auto& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

constexpr std::array<u128, 39> kPow10Wide = [] {
  std::array<u128, 39> p{};
  u128 v = 1;
  for (auto& x : p) {
    x = v;
    v *= 10;
  }
  return p;
}();

u128 pow10_128(unsigned n) { return kPow10Wide[n]; }  // n <= 38

std::size_t digit_count(std::uint64_t v) {
  std::size_t n = 1;
  while (n < 20 && v >= kPow10[n]) ++n;
  return n;
}

std::size_t digit_count(u128 v) {
  if (v >> 64 == 0) return digit_count(static_cast<std::uint64_t>(v));
  std::size_t n = 20;
  while (n < 39 && v >= kPow10Wide[n]) ++n;
  return n;
}

mpz_class pow10(std::size_t n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, n);
  return r;
}

// Word-sized coefficients are read and written limb by limb, without the
// general import and export routines, because this runs for every cell.
constexpr bool kLimbIs64 = GMP_NUMB_BITS == 64 && sizeof(mp_limb_t) == sizeof(std::uint64_t);

bool fits_u64(const mpz_class& v) {
  if constexpr (kLimbIs64) return mpz_size(v.get_mpz_t()) <= 1;
  return mpz_sizeinbase(v.get_mpz_t(), 2) <= 64;
}

bool fits_u128(const mpz_class& v) {
  if constexpr (kLimbIs64) return mpz_size(v.get_mpz_t()) <= 2;
  return mpz_sizeinbase(v.get_mpz_t(), 2) <= 128;
}

// Magnitude of a value that fits_u128.
u128 get_u128(const mpz_class& v) {
  if constexpr (kLimbIs64) {
    const mpz_srcptr z = v.get_mpz_t();
    const std::size_t n = mpz_size(z);
    u128 out = n > 0 ? mpz_getlimbn(z, 0) : 0;
    if (n > 1) out |= static_cast<u128>(mpz_getlimbn(z, 1)) << 64;
    return out;
  }
  std::uint64_t limbs[2] = {0, 0};
  mpz_export(limbs, nullptr, -1, sizeof limbs[0], 0, 0, v.get_mpz_t());
  return limbs[0] | (static_cast<u128>(limbs[1]) << 64);
}

std::uint64_t get_u64(const mpz_class& v) { return static_cast<std::uint64_t>(get_u128(v)); }

void set_u128(mpz_class& target, u128 v) {
  const auto low = static_cast<std::uint64_t>(v);
  const auto high = static_cast<std::uint64_t>(v >> 64);
  if constexpr (sizeof(unsigned long) >= sizeof(std::uint64_t)) {
    if (high == 0) {
      mpz_set_ui(target.get_mpz_t(), static_cast<unsigned long>(low));
      return;
    }
  }
  const std::uint64_t limbs[2] = {low, high};
  mpz_import(target.get_mpz_t(), high == 0 ? 1 : 2, -1, sizeof limbs[0], 0, 0, limbs);
}

// mpz_sizeinbase may count one digit too many, so the estimate is checked.
std::size_t digit_count(const mpz_class& v) {
  if (fits_u64(v)) return digit_count(get_u64(v));
  std::size_t n = mpz_sizeinbase(v.get_mpz_t(), 10);
  if (v < pow10(n - 1)) --n;
  return n;
}

// Absurdly long inputs are cut short in messages.
std::string shortened(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return quoted_text(text);
  return quoted_text(std::string(text.substr(0, kShown)) + "...");
}

[[noreturn]] void throw_out_of_range(std::string_view text) {
  throw InvalidValueError("Numeric value out of range: " + shortened(text));
}

bool equals_word(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t hash_mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// Reads the text into a finite value, an infinity or a NaN; nullopt on bad syntax.
// Throws InvalidValueError when the value is beyond the limits.
std::optional<Decimal> Decimal::try_parse(std::string_view text) {
  Decimal d;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    d.negative_ = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;

  const char first = rest.front();
  if (!(first >= '0' && first <= '9') && first != '.') {
    if (equals_word(rest, "inf") || equals_word(rest, "infinity")) {
      d.kind_ = Kind::Infinite;
      return d;
    }
    std::string_view payload;
    if (rest.size() >= 3 && equals_word(rest.substr(0, 3), "nan")) {
      d.kind_ = Kind::NaN;
      payload = rest.substr(3);
    } else if (rest.size() >= 4 && equals_word(rest.substr(0, 4), "snan")) {
      d.kind_ = Kind::SignalingNaN;
      payload = rest.substr(4);
    } else {
      return std::nullopt;
    }
    if (!all_digits(payload)) return std::nullopt;
    payload.remove_prefix(std::min(payload.find_first_not_of('0'), payload.size()));
    if (payload.size() > kMaxDigits) throw_out_of_range(text);
    if (!payload.empty()) d.coefficient_.set_str(std::string(payload), 10);
    return d;
  }

  // Coefficient: digits with at most one point, at least one digit.
  std::size_t i = 0;
  std::size_t int_begin = 0, int_end = 0, frac_begin = 0, frac_end = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  int_end = i;
  frac_begin = frac_end = i;
  if (i < rest.size() && rest[i] == '.') {
    frac_begin = ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    frac_end = i;
  }
  if (int_end == int_begin && frac_end == frac_begin) return std::nullopt;

  // Exponent: e or E, an optional sign, digits. Its size is judged before any
  // arithmetic so that a thousand-digit exponent cannot overflow.
  std::int64_t exponent = 0;
  bool exponent_too_large = false;
  if (i < rest.size()) {
    if (rest[i] != 'e' && rest[i] != 'E') return std::nullopt;
    ++i;
    bool exponent_negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
      exponent_negative = rest[i] == '-';
      ++i;
    }
    std::string_view exponent_digits = rest.substr(i);
    if (exponent_digits.empty() || !all_digits(exponent_digits)) return std::nullopt;
    exponent_digits.remove_prefix(
        std::min(exponent_digits.find_first_not_of('0'), exponent_digits.size()));
    if (exponent_digits.size() > 15) {
      exponent_too_large = true;
    } else {
      for (char c : exponent_digits) exponent = exponent * 10 + (c - '0');
      if (exponent_negative) exponent = -exponent;
    }
  }
  if (exponent_too_large) throw_out_of_range(text);

  const std::size_t frac_digits = frac_end - frac_begin;
  exponent -= static_cast<std::int64_t>(frac_digits);

  // Significant digits: the integer and fraction digits without leading zeros.
  std::string_view int_part = rest.substr(int_begin, int_end - int_begin);
  std::string_view frac_part = rest.substr(frac_begin, frac_digits);
  std::size_t lead = std::min(int_part.find_first_not_of('0'), int_part.size());
  int_part.remove_prefix(lead);
  if (int_part.empty())
    frac_part.remove_prefix(std::min(frac_part.find_first_not_of('0'), frac_part.size()));
  const std::size_t significant = int_part.size() + frac_part.size();
  if (significant > kMaxDigits || exponent < -kMaxExponent || exponent > kMaxExponent) {
    throw_out_of_range(text);
  }

  if (significant <= 38) {
    u128 value = 0;
    for (char c : int_part) value = value * 10 + static_cast<unsigned>(c - '0');
    for (char c : frac_part) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value != 0) set_u128(d.coefficient_, value);
  } else {
    std::string digits;
    digits.reserve(significant);
    digits.append(int_part);
    digits.append(frac_part);
    d.coefficient_.set_str(digits, 10);
  }
  d.exponent_ = exponent;
  return d;
}

Decimal::Decimal() = default;

Decimal Decimal::parse(std::string_view text) {
  std::optional<Decimal> d = try_parse(text);
  if (!d) throw InvalidValueError("Invalid numeric value: " + quoted_text(text));
  return std::move(*d);
}

Decimal Decimal::from_integer(const mpz_class& value) {
  Decimal d;
  d.negative_ = sgn(value) < 0;
  mpz_abs(d.coefficient_.get_mpz_t(), value.get_mpz_t());
  if (digit_count(d.coefficient_) > kMaxDigits) {
    throw InvalidValueError("Numeric value out of range: integer of more than 5000 digits");
  }
  return d;
}

std::string Decimal::to_string() const {
  std::string out = negative_ ? "-" : "";
  switch (kind_) {
    case Kind::Infinite:
      return out + "Infinity";
    case Kind::NaN:
    case Kind::SignalingNaN:
      out += kind_ == Kind::NaN ? "NaN" : "sNaN";
      if (sgn(coefficient_) != 0) out += coefficient_.get_str();
      return out;
    case Kind::Finite:
      break;
  }
  const std::string digits = coefficient_.get_str();
  const auto length = static_cast<std::int64_t>(digits.size());
  const std::int64_t adjusted = exponent_ + length - 1;
  if (exponent_ <= 0 && adjusted >= -6) {
    if (exponent_ == 0) return out + digits;
    const std::int64_t point = length + exponent_;  // digits before the point
    if (point > 0) {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (length > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += adjusted < 0 ? "E-" : "E+";
  out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
  return out;
}

namespace {

// Order of the magnitudes of two finite non-zero values.
int compare_magnitude(const mpz_class& ca, std::int64_t ea, const mpz_class& cb, std::int64_t eb) {
  const bool small = fits_u128(ca) && fits_u128(cb);
  const std::size_t da = small ? digit_count(get_u128(ca)) : digit_count(ca);
  const std::size_t db = small ? digit_count(get_u128(cb)) : digit_count(cb);
  const std::int64_t adj_a = ea + static_cast<std::int64_t>(da) - 1;
  const std::int64_t adj_b = eb + static_cast<std::int64_t>(db) - 1;
  if (adj_a != adj_b) return adj_a < adj_b ? -1 : 1;
  // Equal adjusted exponents: the shift is below the digit count, so bounded.
  if (small && std::max(da, db) <= 38) {
    u128 a = get_u128(ca), b = get_u128(cb);
    if (ea > eb) a *= pow10_128(static_cast<unsigned>(ea - eb));
    if (eb > ea) b *= pow10_128(static_cast<unsigned>(eb - ea));
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  if (ea == eb) return cmp(ca, cb) < 0 ? -1 : (cmp(ca, cb) > 0 ? 1 : 0);
  if (ea > eb) {
    mpz_class a = ca * pow10(static_cast<std::size_t>(ea - eb));
    int c = cmp(a, cb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  mpz_class b = cb * pow10(static_cast<std::size_t>(eb - ea));
  int c = cmp(ca, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int Decimal::compare(const Decimal& other) const {
  if (is_nan() || other.is_nan()) throw InvalidValueError("Cannot compare NaN");
  // Rank: -infinity, negative, zero, positive, +infinity.
  auto rank = [](const Decimal& d) {
    if (d.is_infinite()) return d.negative_ ? -2 : 2;
    if (sgn(d.coefficient_) == 0) return 0;
    return d.negative_ ? -1 : 1;
  };
  const int ra = rank(*this), rb = rank(other);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0 || ra == 2 || ra == -2) return 0;
  const int m = compare_magnitude(coefficient_, exponent_, other.coefficient_, other.exponent_);
  return ra < 0 ? -m : m;
}

int Decimal::compare_to_product(const Decimal& a, const Decimal& b) const {
  if (!is_finite() || !a.is_finite() || !b.is_finite()) {
    throw InvalidValueError("Cannot compare NaN");
  }
  const bool zero = sgn(coefficient_) == 0;
  const bool product_zero = sgn(a.coefficient_) == 0 || sgn(b.coefficient_) == 0;
  if (zero || product_zero) return zero == product_zero ? 0 : (zero ? -1 : 1);
  // The product's coefficient has at most the digits of both (two limited values),
  // and compare_magnitude looks at adjusted exponents before it scales anything.
  const mpz_class product = a.coefficient_ * b.coefficient_;
  return compare_magnitude(coefficient_, exponent_, product, a.exponent_ + b.exponent_);
}

bool operator==(const Decimal& a, const Decimal& b) {
  if (a.is_nan() || b.is_nan()) return false;
  return a.compare(b) == 0;
}

std::size_t Decimal::hash() const {
  switch (kind_) {
    case Kind::NaN:
    case Kind::SignalingNaN:
      return 0x7ff8;
    case Kind::Infinite:
      return negative_ ? 0x1f0f : 0x0f1f;
    case Kind::Finite:
      break;
  }
  if (sgn(coefficient_) == 0) return 0;  // every zero, whatever its sign and exponent
  // Equal values share one form once trailing zeros are moved into the exponent.
  std::int64_t exponent = exponent_;
  std::size_t h = negative_ ? 0x51ed : 0x2a2a;
  auto mix_wide = [&](u128 c) {
    while (c >> 64 != 0 && c % 10 == 0) {
      c /= 10;
      ++exponent;
    }
    auto low = static_cast<std::uint64_t>(c);
    const auto high = static_cast<std::uint64_t>(c >> 64);
    if (high == 0) {
      while (low % 10 == 0) {
        low /= 10;
        ++exponent;
      }
    }
    h = hash_mix(h, std::hash<std::uint64_t>{}(low));
    if (high != 0) h = hash_mix(h, std::hash<std::uint64_t>{}(high));
  };
  if (fits_u128(coefficient_)) {
    mix_wide(get_u128(coefficient_));
  } else {
    mpz_class stripped;
    exponent += static_cast<std::int64_t>(
        mpz_remove(stripped.get_mpz_t(), coefficient_.get_mpz_t(), mpz_class(10).get_mpz_t()));
    if (fits_u128(stripped)) {
      mix_wide(get_u128(stripped));
    } else {
      const mpz_srcptr z = stripped.get_mpz_t();
      const std::size_t limbs = mpz_size(z);
      for (std::size_t i = 0; i < limbs; ++i) {
        h = hash_mix(h, std::hash<mp_limb_t>{}(mpz_getlimbn(z, static_cast<mp_size_t>(i))));
      }
    }
  }
  return hash_mix(h, std::hash<std::int64_t>{}(exponent));
}

std::string Decimal::value_text() const {
  if (kind_ != Kind::Finite) return to_string();
  if (sgn(coefficient_) == 0) return "0";
  // Trailing zeros move into the exponent, so every spelling of a value meets.
  mpz_class stripped;
  std::int64_t exponent =
      exponent_ + static_cast<std::int64_t>(mpz_remove(
                      stripped.get_mpz_t(), coefficient_.get_mpz_t(), mpz_class(10).get_mpz_t()));
  std::string text = negative_ ? "-" : "";
  text += stripped.get_str();
  text += 'E';
  text += std::to_string(exponent);
  return text;
}

namespace {

// A finite intermediate result before rounding.
struct Finite {
  bool negative = false;
  mpz_class coefficient;
  std::int64_t exponent = 0;
};

// Rounds to the context's precision, half to even.
void round_to_precision(Finite& r) {
  if (fits_u64(r.coefficient)) return;  // at most 20 digits
  const std::size_t digits = digit_count(r.coefficient);
  if (digits <= kPrecision) return;
  const std::size_t drop = digits - kPrecision;
  const mpz_class divisor = pow10(drop);
  mpz_class quotient, remainder;
  mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), r.coefficient.get_mpz_t(),
              divisor.get_mpz_t());
  const int half = cmp(2 * remainder, divisor);
  if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
  r.exponent += static_cast<std::int64_t>(drop);
  if (quotient == pow10(kPrecision)) {
    quotient /= 10;
    ++r.exponent;
  }
  r.coefficient = std::move(quotient);
}

// Same rounding on a 128-bit coefficient of at most 39 digits.
void round_to_precision(u128& c, std::int64_t& exponent) {
  const std::size_t digits = digit_count(c);
  if (digits <= kPrecision) return;
  const unsigned drop = static_cast<unsigned>(digits - kPrecision);
  const u128 divisor = pow10_128(drop);
  u128 quotient = c / divisor;
  const u128 remainder = c % divisor;
  const u128 twice = remainder * 2;  // remainder < 10^11, no overflow
  if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
  exponent += drop;
  if (quotient == pow10_128(kPrecision)) {
    quotient /= 10;
    ++exponent;
  }
  c = quotient;
}

// Moves a value to a larger or smaller exponent (padding with zeros or rounding).
void rescale(Finite& r, std::int64_t exponent) {
  if (exponent < r.exponent) {
    r.coefficient *= pow10(static_cast<std::size_t>(r.exponent - exponent));
  } else if (exponent > r.exponent) {
    const mpz_class divisor = pow10(static_cast<std::size_t>(exponent - r.exponent));
    mpz_class quotient, remainder;
    mpz_fdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), r.coefficient.get_mpz_t(),
                divisor.get_mpz_t());
    const int half = cmp(2 * remainder, divisor);
    if (half > 0 || (half == 0 && mpz_odd_p(quotient.get_mpz_t()))) ++quotient;
    r.coefficient = std::move(quotient);
  }
  r.exponent = exponent;
}

// The sum of two finite operands (signs included) in the context, following the
// general rules: an operand far below the other's last kept digit only decides
// rounding, so it is replaced by a single digit below that position and the
// alignment never spans more than the precision plus the digit limit.
Finite add_finite(Finite a, Finite b) {
  const bool a_zero = sgn(a.coefficient) == 0;
  const bool b_zero = sgn(b.coefficient) == 0;
  std::int64_t exponent = std::min(a.exponent, b.exponent);
  const auto precision = static_cast<std::int64_t>(kPrecision);
  if (a_zero && b_zero) {
    Finite r;
    r.negative = a.negative && b.negative;
    r.exponent = exponent;
    return r;
  }
  if (a_zero || b_zero) {
    Finite& value = a_zero ? b : a;
    exponent = std::max(exponent, value.exponent - precision - 1);
    rescale(value, exponent);
    round_to_precision(value);
    return value;
  }
  Finite* high = a.exponent >= b.exponent ? &a : &b;
  Finite* low = high == &a ? &b : &a;
  const auto high_len = static_cast<std::int64_t>(digit_count(high->coefficient));
  const auto low_len = static_cast<std::int64_t>(digit_count(low->coefficient));
  const std::int64_t floor = high->exponent + std::min<std::int64_t>(-1, high_len - precision - 2);
  if (low_len + low->exponent - 1 < floor) {
    low->coefficient = 1;
    low->exponent = floor;
  }
  high->coefficient *= pow10(static_cast<std::size_t>(high->exponent - low->exponent));
  high->exponent = low->exponent;

  Finite r;
  r.exponent = high->exponent;
  if (a.negative == b.negative) {
    r.negative = a.negative;
    r.coefficient = a.coefficient + b.coefficient;
  } else {
    const int c = cmp(a.coefficient, b.coefficient);
    if (c == 0) {
      r.exponent = exponent;  // an exact zero keeps the smaller original exponent
      return r;
    }
    r.negative = c > 0 ? a.negative : b.negative;
    r.coefficient = c > 0 ? a.coefficient - b.coefficient : b.coefficient - a.coefficient;
  }
  round_to_precision(r);
  return r;
}

[[noreturn]] void throw_difference_out_of_range(const Decimal& a, const Decimal& b) {
  throw InvalidValueError("Numeric value out of range: difference of " + shortened(a.to_string()) +
                          " and " + shortened(b.to_string()));
}

}  // namespace

Decimal operator-(const Decimal& a, const Decimal& b) {
  // NaN operands: a signalling NaN wins over a quiet one, the left over the right;
  // the result is a quiet NaN with the operand's sign and payload.
  if (a.is_nan() || b.is_nan()) {
    const Decimal* source = nullptr;
    if (a.kind_ == Decimal::Kind::SignalingNaN)
      source = &a;
    else if (b.kind_ == Decimal::Kind::SignalingNaN)
      source = &b;
    else
      source = a.is_nan() ? &a : &b;
    Decimal r;
    r.kind_ = Decimal::Kind::NaN;
    r.negative_ = source->negative_;
    r.coefficient_ = source->coefficient_;
    if (digit_count(r.coefficient_) > kPrecision) {
      r.coefficient_ %= pow10(kPrecision);
    }
    return r;
  }
  if (a.is_infinite() || b.is_infinite()) {
    Decimal r;
    if (a.is_infinite() && b.is_infinite()) {
      if (a.negative_ == b.negative_) {  // Inf - Inf has no value
        r.kind_ = Decimal::Kind::NaN;
        return r;
      }
      r.kind_ = Decimal::Kind::Infinite;
      r.negative_ = a.negative_;
      return r;
    }
    r.kind_ = Decimal::Kind::Infinite;
    r.negative_ = a.is_infinite() ? a.negative_ : !b.negative_;
    return r;
  }

  // Fast path: both coefficients, aligned to the smaller exponent, stay below
  // 10^38, so their sum fits 128 bits.
  const std::int64_t shift = a.exponent_ - b.exponent_;
  const bool small =
      fits_u128(a.coefficient_) && fits_u128(b.coefficient_) && shift >= -38 && shift <= 38;
  u128 ca = small ? get_u128(a.coefficient_) : 0, cb = small ? get_u128(b.coefficient_) : 0;
  if (small &&
      (ca == 0 ||
       digit_count(ca) + static_cast<std::size_t>(std::max<std::int64_t>(shift, 0)) <= 38) &&
      (cb == 0 ||
       digit_count(cb) + static_cast<std::size_t>(std::max<std::int64_t>(-shift, 0)) <= 38)) {
    const bool a_zero = ca == 0, b_zero = cb == 0;
    std::int64_t exponent = std::min(a.exponent_, b.exponent_);
    if (shift > 0) ca *= pow10_128(static_cast<unsigned>(shift));
    if (shift < 0) cb *= pow10_128(static_cast<unsigned>(-shift));
    // a - b: b's sign is flipped.
    const bool neg_a = a.negative_, neg_b = !b.negative_;
    Decimal r;
    u128 c = 0;
    if (a_zero && b_zero) {
      r.negative_ = neg_a && neg_b;
    } else if (neg_a == neg_b) {
      c = ca + cb;  // < 2 * 10^38, within 128 bits
      r.negative_ = neg_a;
    } else if (ca != cb) {
      r.negative_ = ca > cb ? neg_a : neg_b;
      c = ca > cb ? ca - cb : cb - ca;
    }
    // With one operand zero the other is padded to the smaller exponent; where
    // that passes the precision, rounding takes the padding off again.
    round_to_precision(c, exponent);
    if (exponent > kMaxExponent) throw_difference_out_of_range(a, b);
    if (c != 0) set_u128(r.coefficient_, c);
    r.exponent_ = exponent;
    return r;
  }

  Finite fa{a.negative_, a.coefficient_, a.exponent_};
  Finite fb{!b.negative_, b.coefficient_, b.exponent_};
  Finite r = add_finite(std::move(fa), std::move(fb));
  if (r.exponent > kMaxExponent || r.exponent < -kMaxExponent) throw_difference_out_of_range(a, b);
  Decimal d;
  d.negative_ = r.negative;
  d.coefficient_ = std::move(r.coefficient);
  d.exponent_ = r.exponent;
  return d;
}

Decimal Decimal::abs() const {
  Decimal r = *this;
  if (is_nan()) {
    r.kind_ = Kind::NaN;
    if (digit_count(r.coefficient_) > kPrecision) r.coefficient_ %= pow10(kPrecision);
    return r;
  }
  r.negative_ = false;
  if (is_finite() && !fits_u64(coefficient_)) {
    Finite f{false, coefficient_, exponent_};
    round_to_precision(f);
    if (f.exponent > kMaxExponent) throw_out_of_range(to_string());
    r.coefficient_ = std::move(f.coefficient);
    r.exponent_ = f.exponent;
  }
  return r;
}

bool Decimal::is_integral() const {
  if (!is_finite()) return false;
  if (exponent_ >= 0 || sgn(coefficient_) == 0) return true;
  const auto places = static_cast<std::size_t>(-exponent_);
  if (fits_u64(coefficient_)) {
    if (places >= 20) return false;
    return get_u64(coefficient_) % kPow10[places] == 0;
  }
  if (places > digit_count(coefficient_)) return false;
  return mpz_divisible_p(coefficient_.get_mpz_t(), pow10(places).get_mpz_t()) != 0;
}

mpz_class Decimal::to_integer() const {
  if (!is_integral()) throw InvalidValueError("Not an integral value: " + shortened(to_string()));
  mpz_class r;
  if (sgn(coefficient_) == 0) return r;
  if (exponent_ >= 0) {
    if (digit_count(coefficient_) + static_cast<std::size_t>(exponent_) > kMaxDigits) {
      throw InvalidValueError("Numeric value out of range: " + shortened(to_string()));
    }
    r = coefficient_ * pow10(static_cast<std::size_t>(exponent_));
  } else {
    r = coefficient_ / pow10(static_cast<std::size_t>(-exponent_));
  }
  if (negative_) r = -r;
  return r;
}

}  // namespace quellbrook
