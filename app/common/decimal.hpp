#pragma once
// Exact decimal numbers: an integer coefficient (GMP) times a power of ten.
// Used where binary floating point would drift (exchange rates, billing).
// Values are immutable and safe to share across threads once built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gmpxx.h>

namespace quilvane {

class Decimal {
  public:
    Decimal() = default;  // 0
    Decimal(mpz_class coefficient, std::int64_t exponent);
    static Decimal from_int(std::int64_t value) {
        return Decimal(mpz_class(std::to_string(value)), 0);
    }

    // Decimal text: optional sign, digits with an optional point, an optional
    // exponent ("1.5", "-0.001", "2E+3", "1e-05"); blanks around it are allowed.
    // Nothing for anything else (NaN, infinities, empty, "1,5").
    static std::optional<Decimal> parse(std::string_view text);
    // The double through its shortest round-trip text (0.1 gives exactly 0.1);
    // nothing for NaN and infinities.
    static std::optional<Decimal> from_double(double value);

    const mpz_class& coefficient() const noexcept { return coefficient_; }
    std::int64_t exponent() const noexcept { return exponent_; }
    int sign() const noexcept { return sgn(coefficient_); }

    // Rounded to `exponent` (-2 for hundredths), an exact half away from zero.
    Decimal quantize(std::int64_t exponent) const;

    // Plain positional text without an exponent, trailing zeros kept as the
    // exponent says ("1.50", "100", "0.00001", "-2").
    std::string to_string() const;
    // The nearest double (for display and interchange only).
    double to_double() const;

    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Numeric comparison: 1.0 equals 1.
    friend int compare(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
    friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
    friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }

  private:
    mpz_class coefficient_{0};
    std::int64_t exponent_ = 0;
};

}  // namespace quilvane
