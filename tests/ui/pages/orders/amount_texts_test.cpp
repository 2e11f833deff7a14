// An amount that arrives as text reads the same wherever the merchant sees it: on the
// orders table, on the invoice and on the Accounting page.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/ui/components/orders_table.hpp"
#include "app/ui/invoice_renderer.hpp"
#include "app/ui/pages/accounting_figures.hpp"
#include "tests/ui/pages/orders/orders_fixture.hpp"

namespace quilvane::ui {
namespace {

class AmountTexts : public test::OrdersUiTest {
  protected:
    // The total is passed on as text, just as it arrived. Discount, shipping, tax and paid amount
    // are zero, so the amount due equals the total.
    static Record invoice_with_total(const std::string& total) {
        Record item{{"product_name", "Shirt"},
                    {"sku", "S-1"},
                    {"quantity", 1},
                    {"unit_price", 1},
                    {"line_total", 1}};
        return Record{{"invoice_number", "INV-1"},
                      {"issued_at", "2024-05-01 10:30:00"},
                      {"store", {{"store_name", "Shop"}, {"currency", "EGP"}}},
                      {"order",
                       {{"id", 7},
                        {"customer_name", "Mona"},
                        {"phone", "0100"},
                        {"address", "Giza"},
                        {"currency", "EGP"},
                        {"total", total},
                        {"items", Record::array({item})}}},
                      {"financials",
                       {{"discount_amount", 0},
                        {"shipping_income", 0},
                        {"tax_amount", 0},
                        {"paid_amount", 0}}},
                      {"returns", Record::array()}};
    }
};

TEST_F(AmountTexts, ReadTheSameOnTheOrdersTableTheInvoiceAndAccounting) {
    struct Case {
        const char* text;
        std::optional<const char*> shown;  // the amount as "1,234.50"; none: not a number
    };
    // Spaces around a number and a minus sign are accepted; hexadecimal, infinity, overflow
    // (1e400), grouping commas and empty text are not. The 24-digit amount changes its last digits
    // because it is held as a double: at that size neighbouring doubles are 16,777,216 apart, and
    // the expected figure is the nearest one.
    const Case cases[] = {
        {"12.50", "12.50"},
        {" -20.5 ", "-20.50"},
        {"\u0661\u0662\u0663\u0664\u066B\u0665", "1,234.50"},  // Arabic-Indic with U+066B
        {"\u06F4\u06F2", "42.00"},                             // Extended Arabic-Indic
        {"1.5e3", "1,500.00"},
        {"123456789012345678901234", "123,456,789,012,345,685,803,008.00"},
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},
        {"inf", std::nullopt},
        {"1,234", std::nullopt},
        {"", std::nullopt},
    };
    components::OrdersTable table(top_, [] {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The table and the Accounting page show zero for text that is no number.
        const std::string grouped = c.shown.value_or("0.00");

        EXPECT_EQ(accounting_money(Record(c.text), "EGP"), grouped + " EGP");

        // The row keeps id 7 in every round, so set_rows() must replace the earlier row for
        // values("7") to show the new amount.
        Record row = summary(7, "CONFIRMED");
        row["total"] = c.text;
        table.set_rows(Record::array({row}));
        // The orders table writes no thousands separators, so "1,234.50" is expected there as
        // "1234.50".
        std::string plain = grouped;
        plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
        EXPECT_EQ(table.tree().values("7").at(2), plain + " EGP");

        if (c.shown) {
            const std::string html =
                build_invoice_html(invoice_with_total(c.text), {.brand_logo = ""});
            EXPECT_NE(html.find(grouped + " EGP"), std::string::npos);
        } else {
            // An invoice is refused instead of being issued with a total of 0.00, unlike the two
            // views above.
            EXPECT_THROW(build_invoice_html(invoice_with_total(c.text), {.brand_logo = ""}),
                         InvoiceError);
        }
    }
}

}  // namespace
}  // namespace quilvane::ui
