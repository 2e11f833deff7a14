// The accounting management service on a real database of either backend:
// authorization, the order check before every order operation, profile, logo,
// summary, costs, expenses, returns, corrections and invoices.
#include "server/services/accounting_management_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/order_service_fixture.hpp"

namespace quilvane::testing {
namespace {

using services::AccountingNotFound;
using services::MerchantOrderNotFound;

// Runs the accounting service against a real database as two merchants, each calling with a token
// and a store, and checks both what the service answers and which rows it leaves. The helpers
// build the orders the tests need: one in the other store, or one in the caller's store moved step
// by step to SHIPPED. The fixture's clock decides whether a session is still live, so calls that
// need a valid token must come before the clock is moved. Repeated request ids run through the
// tests on expenses, returns and cost corrections, where a repeat must add no second row.
class AccountingService : public OrderServiceTest {
  protected:
    // The product, the variant and the order are all created under other_store_id, so the order is
    // complete and valid there, and a call with store_id can fail only because the order is not in
    // that store.
    std::int64_t foreign_order() {
        return add_order(other_store_id, "CONFIRMED",
                         {{add_variant(add_product(other_store_id, "Hat"), 5), 1, 10.0}});
    }
    // Each call opens a new conversation, c1, then c2 and so on, so two orders in one test never
    // share a session. The moves name each status in turn on the way to SHIPPED.
    std::int64_t shipped_order() {
        const std::int64_t order =
            take_order(conversation("c" + std::to_string(++serial_)), 50.0, 2);
        move_to(order, {"PREPARING", "READY_TO_SHIP", "SHIPPED"});
        return order;
    }
    // The query has no ORDER BY, so its answer is well defined only for an order with a single
    // item.
    std::int64_t item_of(std::int64_t order) {
        return scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int();
    }
    // Incremented before use, so the first conversation is c1. GoogleTest builds a new fixture
    // object for each test, which starts the count again at zero.
    int serial_ = 0;
};

// One table of calls runs twice, first with a live session that does not own the store, then with
// the owner's session after it has expired. The two passes expect different error types, so a
// refusal for the wrong reason fails the test.
TEST_P(AccountingService, EveryOperationRefusesAnotherMerchantsStoreAndAnExpiredSession) {
    const std::int64_t order = shipped_order();
    using Call = std::function<void(const std::string&, std::int64_t)>;
    // Token and store are parameters so that both passes can share the table. Some entries would
    // fail even for the owner, such as deleting expense 1 when none exists or reading a logo that
    // was never saved; expecting the account error from them also proves that authorization runs
    // before those checks.
    const std::vector<std::pair<const char*, Call>> calls{
        {"get_profile", [&](auto& t, auto s) { accounting->get_profile(t, s); }},
        {"update_profile",
         [&](auto& t, auto s) { accounting->update_profile(t, s, {.store_name = "Renamed"}); }},
        {"save_logo", [&](auto& t, auto s) { accounting->save_logo(t, s, {}); }},
        {"get_logo", [&](auto& t, auto s) { accounting->get_logo(t, s); }},
        {"get_summary", [&](auto& t, auto s) { accounting->get_summary(t, s); }},
        {"set_costs",
         [&](auto& t, auto s) {
             accounting->set_costs(t, s,
                                   Record::array({{{"variant_id", variant}, {"cost_price", 1}}}));
         }},
        {"update_order_financials",
         [&](auto& t, auto s) { accounting->update_order_financials(t, s, order, {}); }},
        {"create_return",
         [&](auto& t, auto s) { accounting->create_return(t, s, order, {.request_id = "r"}); }},
        {"add_expense",
         [&](auto& t, auto s) {
             accounting->add_expense(t, s, {.category = "Rent", .amount = 5, .request_id = "e"});
         }},
        {"delete_expense", [&](auto& t, auto s) { accounting->delete_expense(t, s, 1); }},
        {"get_invoice", [&](auto& t, auto s) { accounting->get_invoice(t, s, order); }},
        {"get_order_financials",
         [&](auto& t, auto s) { accounting->get_order_financials(t, s, order); }},
        {"get_order_costs", [&](auto& t, auto s) { accounting->get_order_costs(t, s, order); }},
        {"correct_order_costs",
         [&](auto& t, auto s) {
             accounting->correct_order_costs(t, s, order, {.request_id = "k"});
         }},
    };
    // The name in the trace tells which operation failed, since the expectation itself sits on one
    // shared line.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<auth::AuthorizationError>([&] { call(other_token, store_id); },
                                               auth::STORE_NOT_AUTHORIZED_MESSAGE);
    }
    // The clock lands exactly on kStart plus the default lifetime, without an extra second, so a
    // session must already be invalid at that instant. The first pass has to come before this
    // line, while sessions are still live.
    now = kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<auth::AuthenticationError>([&] { call(token, store_id); },
                                                auth::SESSION_INVALID_MESSAGE);
    }
    // Reading an invoice can issue one, so even get_invoice could have left a row if the refusal
    // came too late.
    EXPECT_EQ(count("invoices"), 0);
    EXPECT_EQ(count("business_expenses"), 0);
    EXPECT_EQ(count("order_returns"), 0);
}

// Here the token and the store belong together, so authorization passes and the order check alone
// must refuse. The foreign order really exists in the other store, yet the caller gets the same
// message as for an order that is not available.
TEST_P(AccountingService, OrderOperationsRefuseAnotherStoresOrderBeforeWriting) {
    const std::int64_t foreign = foreign_order();
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"update_order_financials",
         [&] {
             accounting->update_order_financials(token, store_id, foreign,
                                                 {.paid_amount = Record(1)});
         }},
        {"create_return",
         [&] { accounting->create_return(token, store_id, foreign, {.request_id = "r"}); }},
        {"get_invoice", [&] { accounting->get_invoice(token, store_id, foreign); }},
        {"get_order_financials",
         [&] { accounting->get_order_financials(token, store_id, foreign); }},
        {"get_order_costs", [&] { accounting->get_order_costs(token, store_id, foreign); }},
        {"correct_order_costs",
         [&] { accounting->correct_order_costs(token, store_id, foreign, {.request_id = "k"}); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<MerchantOrderNotFound>(call, services::ORDER_NOT_AVAILABLE);
    }
    // The counts are not filtered by store, so a row written under either store would show up.
    EXPECT_EQ(count("invoices"), 0);
    EXPECT_EQ(count("order_financials"), 0);
}

TEST_P(AccountingService, ProfileAndLogo) {
    const Record profile = accounting->get_profile(token, store_id);
    EXPECT_EQ(profile["store_id"], store_id);
    // The answer of the update is kept and compared with a fresh read below, so the update must
    // return the stored profile in the same form as get_profile.
    const Record saved = accounting->update_profile(
        token, store_id,
        {.store_name = "Main Street Two", .invoice_prefix = "MS", .currency = "USD"});
    EXPECT_EQ(saved["store_name"], "Main Street Two");
    EXPECT_EQ(accounting->get_profile(token, store_id), saved);
    // No logo has been saved at this point, and a missing logo is an error rather than an empty
    // answer.
    expect_error<AccountingNotFound>([&] { accounting->get_logo(token, store_id); },
                                     services::STORE_LOGO_NOT_AVAILABLE);
    // A PNG file name and content type are not enough: the upload is still refused with
    // InvalidValue because of its data.
    EXPECT_THROW(
        accounting->save_logo(
            token, store_id,
            {.filename = "x.png", .content_type = "image/png", .data_base64 = "bm90IGFuIGltYWdl"}),
        InvalidValue);
}

// set_costs answers with a summary of its own, so the expenses and returns are read once before
// and compared with that answer afterwards.
TEST_P(AccountingService, SummaryCarriesExpensesAndReturnsAndCostsAnswerIt) {
    const std::int64_t order = shipped_order();
    accounting->create_return(
        token, store_id, order,
        {.items = Record::array({{{"order_item_id", item_of(order)}, {"quantity", 1}}}),
         .request_id = "ret-1"});
    accounting->add_expense(
        token, store_id,
        {.category = "Rent", .amount = 30, .occurred_on = "2026-01-02", .request_id = "e1"});
    const Record summary = accounting->get_summary(token, store_id);
    // The sizes are asserted first; otherwise two empty lists would compare equal below and prove
    // nothing.
    ASSERT_EQ(summary["expenses"].size(), 1u);
    ASSERT_EQ(summary["returns"].size(), 1u);

    const Record after = accounting->set_costs(
        token, store_id, Record::array({{{"variant_id", variant}, {"cost_price", 12.5}}}));
    EXPECT_EQ(after["expenses"], summary["expenses"]);
    EXPECT_EQ(after["returns"], summary["returns"]);
    // The cost is read from the variant's row rather than from the answer. 12.5 has an exact
    // binary form, so comparing doubles for equality is sound.
    EXPECT_EQ(scalar("SELECT cost_price FROM product_variants WHERE id = ?", {variant}).as_double(),
              12.5);
    // An empty list is an error, not an update that changes nothing.
    expect_error<InvalidValue>([&] { accounting->set_costs(token, store_id, Record::array()); },
                               "At least one product cost is required.");
}

TEST_P(AccountingService, ExpensesReplayByRequestIdAndDeleteOnce) {
    const Record first = accounting->add_expense(token, store_id,
                                                 {.category = "Rent",
                                                  .description = "May",
                                                  .amount = 30,
                                                  .occurred_on = "2026-05-01",
                                                  .request_id = "e1"});
    EXPECT_EQ(first["category"], "Rent");
    EXPECT_EQ(first["amount"], 30.0);
    // A repeat answers the first expense whatever it carries.
    EXPECT_EQ(accounting->add_expense(token, store_id,
                                      {.category = "Ads", .amount = 99, .request_id = "e1"}),
              first);
    // The same id in another store is another expense.
    EXPECT_NE(accounting->add_expense(other_token, other_store_id,
                                      {.category = "Rent", .amount = 30, .request_id = "e1"})["id"],
              first["id"]);
    // The other merchant is authorized for its own store, so this refusal comes from looking the
    // expense up within that store. The message is the same as for an expense that is already
    // gone.
    const std::int64_t id = first["id"].get<std::int64_t>();
    expect_error<AccountingNotFound>(
        [&] { accounting->delete_expense(other_token, other_store_id, id); },
        services::EXPENSE_NOT_AVAILABLE);
    // This success also shows that the refused attempt above left the expense in place. A second
    // delete raises instead of answering false.
    EXPECT_TRUE(accounting->delete_expense(token, store_id, id));
    expect_error<AccountingNotFound>([&] { accounting->delete_expense(token, store_id, id); },
                                     services::EXPENSE_NOT_AVAILABLE);
}

// The summary lists at most 500 expenses. The 500 seeded rows are dated 2026 and the new one 2019,
// so it is the oldest of 501 and falls outside the list; add_expense must still answer that very
// row.
TEST_P(AccountingService, AnExpenseOlderThanTheNewestFiveHundredStillComesBack) {
    {
        // The block ends the life of the transaction and the connection handle before the service
        // is called. The ids run from seed-0 to seed-499, so no seeded row repeats another's
        // request id.
        database::Connection c = database::get_connection();
        database::Transaction tx(*c);
        for (int i = 0; i < 500; ++i) {
            c->execute(
                "INSERT INTO business_expenses (store_id, request_id, category, amount,"
                " occurred_on) VALUES (?, ?, 'Ads', 1.0, '2026-06-01')",
                {store_id, "seed-" + std::to_string(i)});
        }
        // The service reads through its own connection, so the rows must be committed before it
        // can see them.
        tx.commit();
    }
    const Record old = accounting->add_expense(
        token, store_id,
        {.category = "Rent", .amount = 7, .occurred_on = "2019-03-04", .request_id = "old"});
    EXPECT_EQ(old["occurred_on"], "2019-03-04");
    EXPECT_EQ(old["category"], "Rent");
    EXPECT_EQ(accounting->get_summary(token, store_id)["expenses"].size(), 500u);
}

TEST_P(AccountingService, OrderFinancialsReturnsAndInvoice) {
    const std::int64_t order = shipped_order();
    const Record financials = accounting->update_order_financials(
        token, store_id, order, {.payment_status = Record("PAID"), .paid_amount = Record(100)});
    EXPECT_EQ(financials["payment_status"], "PAID");

    // Both create_return calls share these items; the second leaves out the reason and is still
    // answered as a repeat, not as a conflict.
    const Record input_items =
        Record::array({{{"order_item_id", item_of(order)}, {"quantity", 1}}});
    const Record ret = accounting->create_return(
        token, store_id, order,
        {.items = input_items, .reason = "too small", .request_id = "ret-1"});
    EXPECT_TRUE(ret["created"]);
    EXPECT_FALSE(accounting->create_return(
        token, store_id, order, {.items = input_items, .request_id = "ret-1"})["created"]);
    // Two calls with the id ret-1 must leave a single return on the order.
    const Record read = accounting->get_order_financials(token, store_id, order);
    ASSERT_EQ(read["returns"].size(), 1u);

    // A first issue here freezes the full detail, fulfillment and timeline included.
    const Record invoice = accounting->get_invoice(token, store_id, order);
    EXPECT_TRUE(invoice["order"].contains("fulfillment"));
    EXPECT_TRUE(invoice["order"].contains("status_timeline"));
    // Only the first read issues an invoice; a later one must answer the same number.
    EXPECT_EQ(accounting->get_invoice(token, store_id, order)["invoice_number"],
              invoice["invoice_number"]);
}

TEST_P(AccountingService, CostCorrectionsActAsTheSignedInMerchant) {
    const std::int64_t order = shipped_order();
    // The request is constant and sent twice unchanged, which makes the second call a true replay.
    const services::CostCorrectionRequest request{
        .items = Record::array({{{"order_item_id", item_of(order)}, {"unit_cost", 7.25}}}),
        .reason = "supplier invoice",
        .request_id = "cc-1"};
    const Record corrected = accounting->correct_order_costs(token, store_id, order, request);
    // The request names no merchant, so the recorded actor has to come from the session behind the
    // token.
    EXPECT_EQ(scalar("SELECT actor_merchant_id FROM order_cost_corrections").as_int(), merchant_id);
    EXPECT_EQ(accounting->get_order_costs(token, store_id, order)["items"][0]["unit_cost"], 7.25);
    const Record replay = accounting->correct_order_costs(token, store_id, order, request);
    EXPECT_EQ(replay["idempotent_replay"], true);
    // The copy keeps the request id cc-1 but asks for 8.0 instead of 7.25. Unlike an expense, a
    // correction compares the content, so reusing the id with other data is a conflict.
    services::CostCorrectionRequest other = request;
    other.items[0]["unit_cost"] = 8.0;
    expect_error<database::accounting_repository::OrderCostCorrectionConflict>(
        [&] { accounting->correct_order_costs(token, store_id, order, other); },
        "This cost correction conflicts with an earlier request.");
    // Three calls were made: the correction, its replay and the conflict. Only the first may leave
    // a row.
    EXPECT_EQ(count("order_cost_corrections"), 1);
}

// GoogleTest runs TEST_P bodies only for an instantiated suite, so without this line none of the
// tests above would run.
QUILVANE_BOTH_BACKENDS(AccountingService);

}  // namespace
}  // namespace quilvane::testing
