/*
 * Does exact decimal arithmetic on pairs of integer coefficient and power-of-ten exponent. Text
 * and doubles both enter through the same parser, addition, subtraction and comparison first bring
 * their operands to a common exponent, and rounding happens only in quantize. Coefficients are not
 * normalised, so 1.0 and 1 are stored differently and print differently although they compare
 * equal.
 */
#include "app/common/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/common/text.hpp"

namespace quilvane {
namespace {

// Exponents beyond this are refused on input, so scaling never builds a huge power.
constexpr std::int64_t kMaxExponent = 10'000;

mpz_class power_of_ten(std::uint64_t n) {
    mpz_class result;
    mpz_ui_pow_ui(result.get_mpz_t(), 10, n);
    return result;
}

// Both coefficients brought to the smaller exponent.
void align(const Decimal& a, const Decimal& b, mpz_class& ca, mpz_class& cb, std::int64_t& e) {
    // The smaller exponent is chosen so that both scale factors are whole powers and nothing is
    // lost: 1.5 (15, -1) and 2 (2, 0) become 15 and 20 at exponent -1.
    e = std::min(a.exponent(), b.exponent());
    ca = a.coefficient() * power_of_ten(static_cast<std::uint64_t>(a.exponent() - e));
    cb = b.coefficient() * power_of_ten(static_cast<std::uint64_t>(b.exponent() - e));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Decimal::Decimal(mpz_class coefficient, std::int64_t exponent)
    : coefficient_(std::move(coefficient)), exponent_(exponent) {}

// Digits on both sides of the point are gathered into one integer while each fractional digit
// lowers the exponent, so "1.50" becomes 150 at -2 and keeps its trailing zero. "5." and ".5" are
// accepted, a lone "." is not.
std::optional<Decimal> Decimal::parse(std::string_view raw) {
    if (!text::is_valid_utf8(raw)) return std::nullopt;
    const std::string trimmed = text::trim(raw);
    std::string_view s = trimmed;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string digits;
    std::int64_t exponent = 0;
    std::size_t i = 0;
    bool seen_digit = false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        digits.push_back(s[i]);
        seen_digit = true;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && is_digit(s[i]); ++i) {
            digits.push_back(s[i]);
            --exponent;
            seen_digit = true;
        }
    }
    if (!seen_digit) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        std::int64_t value = 0;
        for (; i < s.size() && is_digit(s[i]); ++i) {
            value = value * 10 + (s[i] - '0');
            // Checked after each digit, so a long run of exponent digits is refused before `value`
            // can overflow.
            if (value > kMaxExponent) return std::nullopt;
        }
        exponent += exp_negative ? -value : value;
    }
    // Leftover characters refuse the text. The limit is tested again because fractional digits
    // also move the exponent.
    if (i != s.size() || std::llabs(exponent) > kMaxExponent) return std::nullopt;
    mpz_class coefficient(digits, 10);
    if (negative) coefficient = -coefficient;
    return Decimal(std::move(coefficient), exponent);
}

std::optional<Decimal> Decimal::from_double(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return std::nullopt;
    return parse(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// Going to a smaller or equal exponent only appends zeros and is exact; going to a larger one
// divides and rounds.
Decimal Decimal::quantize(std::int64_t exponent) const {
    if (exponent <= exponent_) {
        return Decimal(
            coefficient_ * power_of_ten(static_cast<std::uint64_t>(exponent_ - exponent)),
            exponent);
    }
    const mpz_class divisor = power_of_ten(static_cast<std::uint64_t>(exponent - exponent_));
    // Rounding works on the magnitude and the sign is put back afterwards, so halves move away
    // from zero on both sides. 1.005 to -2 divides 1005 by 10, giving 100 remainder 5; since 5 * 2
    // >= 10 the result is 1.01, and -1.005 gives -1.01.
    mpz_class magnitude = abs(coefficient_);
    mpz_class quotient, remainder;
    mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(),
                divisor.get_mpz_t());
    if (remainder * 2 >= divisor) ++quotient;
    if (sgn(coefficient_) < 0) quotient = -quotient;
    return Decimal(std::move(quotient), exponent);
}

std::string Decimal::to_string() const {
    std::string digits = mpz_class(abs(coefficient_)).get_str();
    const bool negative = sgn(coefficient_) < 0;
    if (exponent_ >= 0) {
        if (coefficient_ != 0) digits.append(static_cast<std::size_t>(exponent_), '0');
        return (negative ? "-" : "") + digits;
    }
    const auto places = static_cast<std::size_t>(-exponent_);
    // Pads so that at least one digit stands before the point: 5 at exponent -3 becomes "0005",
    // then "0.005".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    return (negative ? "-" : "") + digits;
}

double Decimal::to_double() const {
    // The text has no decimal point ("15e-1"), so strtod reads it the same way under any locale.
    const std::string s = mpz_class(abs(coefficient_)).get_str() + "e" + std::to_string(exponent_);
    double magnitude = std::strtod(s.c_str(), nullptr);
    return sgn(coefficient_) < 0 ? -magnitude : magnitude;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    mpz_class ca, cb;
    std::int64_t e;
    align(a, b, ca, cb, e);
    return Decimal(ca + cb, e);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    mpz_class ca, cb;
    std::int64_t e;
    align(a, b, ca, cb, e);
    return Decimal(ca - cb, e);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    return Decimal(a.coefficient() * b.coefficient(), a.exponent() + b.exponent());
}

int compare(const Decimal& a, const Decimal& b) {
    mpz_class ca, cb;
    std::int64_t e;
    align(a, b, ca, cb, e);
    return cmp(ca, cb) < 0 ? -1 : (cmp(ca, cb) > 0 ? 1 : 0);
}

}  // namespace quilvane
