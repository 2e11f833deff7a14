/*
 * Turns loosely typed summary values into numbers and display text; money and counts both go
 * through accounting_number() and show an unreadable value as 0.
 */
#include "app/ui/pages/accounting_figures.hpp"

#include <cmath>

#include "app/common/money.hpp"
#include "app/common/record_fields.hpp"

namespace quilvane::ui {

std::optional<double> accounting_number(const Record& value) { return checked::number_in(value); }

std::string accounting_money(const Record& value, const std::string& currency) {
    std::string shown = group_thousands(accounting_number(value).value_or(0.0), 2);
    if (!currency.empty()) shown += " " + currency;
    return shown;
}

std::string accounting_count(const Record& value) {
    return group_thousands(std::trunc(accounting_number(value).value_or(0.0)), 0);
}

std::optional<std::int64_t> accounting_excluded_orders(const Record& value) {
    if (value.is_null()) return 0;
    // An integer is read exactly, a float or a text through its double.
    const Record count =
        value.is_number_integer() ? value : Record(accounting_number(value).value_or(-1.0));
    // Unreadable text arrives here as -1.0 and is refused as negative; 2.5 is refused for its
    // fraction, while the text "3" has become 3.0 and returns 3.
    if (!checked::is_whole(count) || count.get<double>() < 0) return std::nullopt;
    return count.get<std::int64_t>();
}

}  // namespace quilvane::ui
