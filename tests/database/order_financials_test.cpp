// Payment edits, the courier collection settlement, and returns with refunds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/common/money.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace accounting = database::accounting_repository;
using accounting::FinancialsInput;
using accounting::ReturnInput;

// A refusal throws InvalidValue with the label passed as second argument at the front of the
// message, so callers decide how a field is named to the user. This is a plain TEST because no
// database is involved.
TEST(OrderMoney, RoundsTheDoublesExactValueAndRefusesNonNumbers) {
    struct Case {
        Record input;
        double expected;
    };
    // Rounding follows the binary value really held, not the decimal text. 2.675 is held slightly
    // below itself and gives 2.67, 12.345 is held slightly above and gives 12.35, and 0.125 is
    // held exactly, so the tie goes to the even digit, 0.12. Text may carry outer spaces, a plus
    // sign, or Arabic-Indic and Persian digits, with U+066B as the decimal separator.
    const Case cases[] = {{2.675, 2.67},
                          {12.345, 12.35},
                          {0.125, 0.12},
                          {"  10.005 ", 10.01},
                          {"+3", 3.0},
                          {-0.0, 0.0},
                          {-0.001, 0.0},
                          {7, 7.0},
                          {"\u0665\u0660\u066B\u0665", 50.5},
                          {" \u06F1\u06F2.\u06F5 ", 12.5}};
    for (const Case& c : cases) {
        const double got = *accounting::money(c.input, "Amount");
        EXPECT_EQ(got, c.expected) << c.input.dump();
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check. Inputs -0.0
        // and -0.001 must both come out as positive zero.
        EXPECT_FALSE(std::signbit(got)) << c.input.dump();
    }
    // Booleans are refused rather than read as 1 or 0, and 1e999 is refused because it overflows a
    // double. Grouping marks are refused too, both the comma and the Arabic U+066C, so 1,5 is
    // never taken for 1.5 or 15.
    for (const Record& bad :
         {Record(true), Record(nullptr), Record("abc"), Record("1e999"), Record("nan"),
          Record(std::numeric_limits<double>::infinity()), Record("++1"), Record::array(),
          Record("1,5"), Record("0x10"), Record("\u0661\u066C\u0665")}) {
        expect_error<InvalidValue>([&] { accounting::money(bad, "Tax amount"); },
                                   "Tax amount must be a valid amount.");
    }
    // The sign rule applies after rounding to cents: -0.001 above becomes zero and passes, while
    // -0.01 is still negative and is refused.
    expect_error<InvalidValue>([] { accounting::money(-0.01, "Paid amount"); },
                               "Paid amount cannot be negative.");
    EXPECT_FALSE(accounting::money("", "Amount", true));
    // With the third argument true, null yields an empty optional instead of the error that the
    // same null raises above.
    EXPECT_FALSE(accounting::money(nullptr, "Amount", true));
}

class OrderFinancials : public OrderTest {
  protected:
    // Fields not set here, such as discount and tax, stay at the defaults of FinancialsInput, so
    // the amount due in these tests is the order total plus the shipping given.
    static FinancialsInput paid(const char* status, double amount, double shipping = 0) {
        return {.payment_status = status, .shipping_income = shipping, .paid_amount = amount};
    }
    // Reads the stored row directly, so a test checks what was written and not only what the
    // repository call returned.
    static std::string payment_status(std::int64_t order) {
        return scalar("SELECT payment_status FROM order_financials WHERE order_id = ?", {order})
            .as_text();
    }
};

// The amount due is goods plus shipping income: 10.10 + 0.20 = 10.30. Added as doubles these give
// 10.299999999999999, so the comparison with the amount paid has to be made on rounded cents.
TEST_P(OrderFinancials, PaidAmountRuleWithShippingIncome) {
    std::int64_t order = add_simple_order("SHIPPED", 10.10);
    // An order whose payment details were never saved still reads as a full record, UNPAID with
    // zero amounts, so callers need no separate case for a missing row.
    Record fresh = accounting::get_order_financials(store_id, order);
    EXPECT_EQ(fresh, (Record{{"payment_status", "UNPAID"},
                             {"discount_amount", 0.0},
                             {"shipping_income", 0.0},
                             {"shipping_cost", 0.0},
                             {"other_cost", 0.0},
                             {"tax_amount", 0.0},
                             {"paid_amount", 0.0}}));
    // The status is given in lower case and comes back as PAID, so case is normalised before the
    // status is compared and stored.
    Record result = accounting::update_order_financials(store_id, order, paid("paid", 10.30, 0.20));
    EXPECT_EQ(result["payment_status"], "PAID");
    EXPECT_EQ(result["paid_amount"], 10.30);
    EXPECT_EQ(result["tax_amount"], 0.0) << "a left-out tax is stored as 0";

    // 10.296 rounds to the payable 10.30; 0.01 below is refused.
    EXPECT_EQ(accounting::update_order_financials(store_id, order,
                                                  paid("PAID", 10.296, 0.20))["paid_amount"],
              10.30);
    expect_error<InvalidValue>(
        [&] { accounting::update_order_financials(store_id, order, paid("PAID", 10.29, 0.20)); },
        "A paid order needs an amount paid equal to the amount due.");
}

TEST_P(OrderFinancials, PaymentEditsAreRefusedWithTheirMessages) {
    std::int64_t order = add_simple_order("SHIPPED", 0.10, 3);  // total 0.30000000000000004
    struct Case {
        FinancialsInput input;
        const char* message;
    };
    // The fields take loosely typed values, so a wrong type reaches the repository and must be
    // refused there. An explicit null tax is an error, unlike a tax that is left out. The order of
    // checks shows in the 0.31 payment without a status: it also breaks the unpaid rule, yet the
    // payable limit is reported. For PARTIALLY_PAID both ends are excluded, so neither 0 nor the
    // full 0.30 is accepted.
    const Case cases[] = {
        {{.payment_status = "SETTLED"}, "Payment status is invalid."},
        {{.payment_status = 3}, "Payment status is invalid."},
        {{.discount_amount = 0.31}, "Discount cannot exceed product sales."},
        {{.paid_amount = 0.31}, "Paid amount cannot exceed the order payable amount."},
        {{.payment_status = "REFUNDED"},
         "Refund status is created by recording a return, not by editing payment details."},
        {{.paid_amount = 0.1}, "An unpaid order must have an amount paid of zero."},
        {{.payment_status = "PARTIALLY_PAID", .paid_amount = 0.30},
         "A partially paid order needs an amount greater than zero and less than the amount due."},
        {{.payment_status = "PARTIALLY_PAID"},
         "A partially paid order needs an amount greater than zero and less than the amount due."},
        {{.payment_status = "PAID", .paid_amount = 0.2},
         "A paid order needs an amount paid equal to the amount due."},
        {{.tax_amount = Record(nullptr)}, "tax amount must be a valid amount."},
        {{.shipping_cost = false}, "shipping cost must be a valid amount."},
        {{.other_cost = -1}, "other cost cannot be negative."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>(
            [&] { accounting::update_order_financials(store_id, order, c.input); }, c.message);
    }
    // An order of another store is reported exactly like one that does not exist. Here that is an
    // InvalidValue, whereas the fulfillment calls throw NotFound.
    expect_error<InvalidValue>(
        [&] { accounting::update_order_financials(other_store_id, order, {}); },
        "Order not found.");
    // The count covers the whole table, so it has to run before the first accepted edit below.
    // Zero rows shows that no refused edit left a partial record.
    EXPECT_EQ(count("order_financials"), 0);
    // The discount limit and the paid amount compare with the rounded total.
    Record full = accounting::update_order_financials(
        store_id, order, {.payment_status = "PAID", .discount_amount = 0.0, .paid_amount = 0.30});
    EXPECT_EQ(full["payment_status"], "PAID");
    // An edit replaces the earlier details instead of merging with them. Had the 0.30 paid in the
    // previous save been kept, it would exceed the new amount due, 0.30 - 0.30 = 0, and the edit
    // would be refused.
    EXPECT_EQ(accounting::update_order_financials(store_id, order,
                                                  {.discount_amount = 0.30})["discount_amount"],
              0.30);
    // 3 x 0.7 is stored as 2.0999999999999996: a discount of the whole 2.10 is allowed.
    std::int64_t below = add_simple_order("SHIPPED", 0.7, 3);
    EXPECT_EQ(accounting::update_order_financials(store_id, below,
                                                  {.discount_amount = 2.10})["discount_amount"],
              2.10);
}

// The stored total is 0.30000000000000004 while the refund is 0.30. Compared without rounding, the
// refund would fall just short of the total and the order would stay PARTIALLY_REFUNDED.
TEST_P(OrderFinancials, AFullRefundOfAnUnroundedTotalIsRefunded) {
    // Starting from zero stock makes the final stock equal to the units given back by returns.
    std::int64_t variant = add_variant(product_id, 0);
    std::int64_t order = add_order(store_id, "SHIPPED", {{variant, 3, 0.10}});
    std::int64_t line = scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    Record result = accounting::create_return(
        store_id, order,
        {.items = Record::array({{{"order_item_id", line}, {"quantity", 3}}}), .request_id = "r1"});
    EXPECT_EQ(result["refund_amount"], 0.30) << "the default is the rounded value of the items";
    EXPECT_EQ(payment_status(order), "REFUNDED");
    // The input says nothing about restocking, so the three units coming back show that restocking
    // is the default.
    EXPECT_EQ(stock_of(variant), 3);
}

TEST_P(OrderFinancials, ReturnsAreBoundedByTheQuantitySoldAndReplayByRequestId) {
    std::int64_t variant = add_variant(product_id, 0);
    std::int64_t order = add_order(store_id, "COMPLETED", {{variant, 2, 50.0}});
    std::int64_t line = scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    // The quantity is passed as a Record so that each call builds a fresh one-line item list for
    // the same order line.
    auto items = [&](Record quantity) {
        return Record::array({{{"order_item_id", line}, {"quantity", quantity}}});
    };
    // A refund may be lower than the value of the returned goods: one unit is worth 50 and 40 is
    // refunded. The amount is accepted as text, and the reason is stored trimmed, as the listing
    // below shows.
    Record first = accounting::create_return(
        store_id, order,
        {.items = items(1), .refund_amount = "40", .reason = " torn ", .request_id = "ret-1"});
    EXPECT_EQ(first["created"], true);
    EXPECT_EQ(first["refund_amount"], 40.0);
    EXPECT_EQ(payment_status(order), "PARTIALLY_REFUNDED");

    // A known request id returns the first result with created set to false, before the new items
    // are judged. Two units would be refused here, since only one of the two sold is left.
    // Different data under the same id is no conflict, unlike for shipment saves.
    Record replay =
        accounting::create_return(store_id, order, {.items = items(2), .request_id = "ret-1"});
    EXPECT_EQ(
        replay,
        (Record{{"return_id", first["return_id"]}, {"refund_amount", 40.0}, {"created", false}}));
    EXPECT_EQ(count("order_returns"), 1);

    // The payment edit keeps a refund status; the settlement refuses it.
    EXPECT_EQ(accounting::update_order_financials(
                  store_id, order,
                  {.payment_status = "PARTIALLY_REFUNDED", .paid_amount = 60.0})["paid_amount"],
              60.0);
    expect_error<InvalidValue>(
        [&] { accounting::update_order_financials(store_id, order, paid("PAID", 100.0)); },
        "Record or review the return before changing a refunded payment status.");

    // Earlier returns count towards the limit: 1 already returned plus 2 requested is 3, more than
    // the 2 sold.
    expect_error<InvalidValue>(
        [&] {
            accounting::create_return(store_id, order, {.items = items(2), .request_id = "r2"});
        },
        "Returned quantity exceeds the quantity sold.");
    // The limit is the value of the units in this return, 1 x 50.00. Request id r2 was already
    // used by the refused call above; getting a new refusal instead of a replay shows that a
    // failed attempt does not use up its id.
    expect_error<InvalidValue>(
        [&] {
            accounting::create_return(
                store_id, order, {.items = items(1), .refund_amount = 50.01, .request_id = "r2"});
        },
        "Refund amount cannot exceed the value of the returned items.");
    Record last = accounting::create_return(
        store_id, order, {.items = items(1), .restock = false, .request_id = "r3"});
    EXPECT_EQ(last["refund_amount"], 50.0);
    // The status depends on money and not on units. Both units are back, but 40 + 50 = 90 is below
    // the total of 100.
    EXPECT_EQ(payment_status(order), "PARTIALLY_REFUNDED") << "90 of 100 refunded";
    EXPECT_EQ(stock_of(variant), 1) << "only the restocked return gave stock back";

    Record listed = accounting::list_returns(store_id, order);
    // The newest return comes first, so r3 is at index 0 and ret-1 at index 1.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["request_id"], "r3");
    EXPECT_EQ(listed[0]["restock"], false);
    EXPECT_EQ(listed[1]["reason"], "torn");
    EXPECT_EQ(listed[1]["returned_units"], 1);
    EXPECT_TRUE(accounting::list_returns(other_store_id).empty());
}

// The order starts as CONFIRMED, which does not allow returns, yet the bad item lists are reported
// first. Only the last case, whose items are valid, gets as far as the status check.
TEST_P(OrderFinancials, ReturnInputIsRefusedBeforeAnythingIsWritten) {
    std::int64_t order = add_simple_order("CONFIRMED");
    std::int64_t line = scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    auto entry = [&](Record id, Record quantity) {
        return Record{{"order_item_id", id}, {"quantity", quantity}};
    };
    struct Case {
        Record items;
        const char* message;
    };
    // The same order line listed twice is refused as invalid input instead of being added up. A
    // boolean quantity is not read as 1, and a fraction is not truncated.
    const Case cases[] = {
        {Record::array(), "At least one returned item is required."},
        {nullptr, "At least one returned item is required."},
        {Record::array({entry(line, 0)}), "Returned quantities are invalid."},
        {Record::array({entry(line, true)}), "Returned quantities are invalid."},
        {Record::array({entry(line, 1.5)}), "Returned quantities are invalid."},
        {Record::array({entry(line, 1), entry(line, 1)}), "Returned quantities are invalid."},
        {Record::array({entry(line, 1)}),
         "Returns are available after an order is shipped or completed."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>(
            [&] {
                accounting::create_return(store_id, order, {.items = c.items, .request_id = "r"});
            },
            c.message);
    }
    // The items reused here have quantity 0, so the message also shows that a missing request id
    // is reported before the quantities are checked.
    expect_error<InvalidValue>(
        [&] { accounting::create_return(store_id, order, {.items = cases[2].items}); },
        "A required value is missing.");
    // Moving the order to SHIPPED rules out the status as the reason for the later refusal,
    // leaving only the store mismatch.
    run("UPDATE orders SET status = 'SHIPPED' WHERE id = ?", {order});
    std::int64_t other = add_simple_order("SHIPPED");
    expect_error<InvalidValue>(
        [&] {
            accounting::create_return(
                store_id, other, {.items = Record::array({entry(line, 1)}), .request_id = "r"});
        },
        "Returned item does not belong to this order.");
    expect_error<InvalidValue>(
        [&] {
            accounting::create_return(
                other_store_id, order,
                {.items = Record::array({entry(line, 1)}), .request_id = "r"});
        },
        "Order not found.");
    EXPECT_EQ(count("order_returns"), 0);
    EXPECT_EQ(count("order_financials"), 0);
}

// A refund is not limited by the amount paid. One of two units at 20.0 refunds 20 of 40, which
// gives a partial status while the paid amount stays 0.
TEST_P(OrderFinancials, AReturnOfAnUnpaidOrderSetsARefundStatus) {
    std::int64_t order = add_simple_order("SHIPPED", 20.0, 2);
    std::int64_t line = scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    accounting::create_return(
        store_id, order,
        {.items = Record::array({{{"order_item_id", line}, {"quantity", 1}}}), .request_id = "r"});
    Record f = accounting::get_order_financials(store_id, order);
    EXPECT_EQ(f["payment_status"], "PARTIALLY_REFUNDED");
    EXPECT_EQ(f["paid_amount"], 0.0);
}

// GoogleTest runs TEST_P cases only for suites that are instantiated, so without this line none of
// the OrderFinancials tests would run.
QUILVANE_BOTH_BACKENDS(OrderFinancials);

}  // namespace
}  // namespace quilvane::testing
