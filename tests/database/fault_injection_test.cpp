// Fault injection over the repositories' multi-statement writes: for k = 1, 2, ...
// the k-th statement of the write fails. Each time the write must raise that
// failure, leave every table exactly as before, and leave its request id free,
// so that the same call made again applies as a first call would. The loop ends
// when k passes the write's statement count and the write succeeds untouched.
// Three modes run: only the k-th statement fails; every one from the k-th on
// fails (so the clean-up paths get no working statement either); the k-th fails
// as a unique-key violation (so request-record writes take their race path).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/database/accounting_costs.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_notification_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/order_repository.hpp"
#include "app/database/store_profile.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "app/sales/request_context.hpp"
#include "tests/database/order_fixture.hpp"
#include "tests/support/fault_injection.hpp"

namespace quilvane::testing {
namespace {

namespace orders = database::orders;
namespace fulfillment = database::fulfillment_repository;
namespace accounting = database::accounting_repository;
namespace handoffs = database::handoff_repository;

using Operation = std::function<Record()>;

// One write under test. `prepare` seeds what the write needs on an emptied
// database (the fixture's stores and product are there) and returns the write,
// bound to the same arguments and request ids on every call.
struct Case {
    std::string name;
    // Runs once for the warm-up, once for the reference and once for each k in each mode, each
    // time right after a reseed. It must therefore seed the same data on every call, because the
    // answers and row counts of all those runs are compared with one another.
    std::function<Operation()> prepare;
    // Answer members that differ between equal runs: ids drawn from a
    // PostgreSQL sequence (which a rolled-back insert still advances) and clock times.
    std::vector<std::string> volatile_keys{};
};

// Works on its own copy of the answer and looks at top-level members only. An answer that is not
// an object, such as Record("set") or a wrapped bool, comes back unchanged and is compared as it
// stands.
Record masked(Record answer, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        // The contains test keeps an absent member absent. Assigning without it would add the key,
        // and an answer that lacks its id would then compare equal to a reference that has one.
        if (answer.is_object() && answer.contains(key)) answer[key] = "<varies>";
    }
    return answer;
}

// Fixture that drives the fault loop. A test hands its cases to run_cases, which measures an
// unharmed run of each and then calls passes_with_fault_at for each k and mode. The helpers
// further down build the orders, invoices, conversations and sources that the prepare functions
// need, and they work on the ids that the latest reseed stored in the fixture's members.
class FaultInjection : public OrderTest {
  protected:
    void SetUp() override {
        OrderTest::SetUp();
        // GoogleTest does not leave a derived SetUp when the base one skips or fails fatally, so
        // without this return the ensure calls would run on a database that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        handoffs::ensure_handoff_tables();
        database::unified_inbox_repository::ensure_unified_inbox_tables();
        database::merchant_notification_repository::ensure_merchant_notification_tables();
    }

    // Empties every table and adds the fixture's stores and product again.
    void reseed() {
        empty_database();
        // The id members are assigned anew here, and operations read them through their captured
        // this when they run. Order or variant ids captured by value belong to the rows of the
        // seeding that made them, so after a reseed prepare has to be called again and an older
        // operation must not be reused.
        store_id = add_store("Main Street");
        other_store_id = add_store("Other Street");
        product_id = add_product(store_id, "Shirt");
    }

    // What one call gave: its answer, or the text of what it raised.
    struct Outcome {
        Record answer;
        // Empty means that the call returned. Otherwise answer is null and this holds the text to
        // compare with the injected message.
        std::string error;
    };
    static Outcome call(const Operation& operation) {
        try {
            return {operation(), ""};
        } catch (const database::DatabaseError& error) {
            return {nullptr, error.what()};
        } catch (const std::exception& error) {
            // The prefix keeps a failure that was turned into some other exception type from
            // passing as the injected one, even if its text is the same. The write has to let the
            // DatabaseError itself through.
            return {nullptr, std::string("another error: ") + error.what()};
        }
    }

    // The loop of the file comment for every case; a case stops at its first failing k.
    void run_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A first run lets every ensure create what it creates on first use.
            reseed();
            // The first pair of parentheses seeds, the second runs the write, and the answer is
            // dropped. Without this run, statements that are needed on first use only would be
            // counted into the reference, and later runs would end before reaching the highest k.
            c.prepare()();
            reseed();
            Operation operation = c.prepare();
            Record reference;
            std::size_t statements = 0;
            {
                // Prepare has already run, so its seeding is not in the count, and the block ends
                // the guard before the snapshot below sends statements of its own. The count has
                // to be read while the guard still lives.
                StatementFaults counting;
                reference = masked(operation(), c.volatile_keys);
                statements = counting.statements();
            }
            // Row counts per table are compared rather than contents, since generated ids and
            // clock times may differ between two runs that are otherwise equal.
            const auto reference_counts = row_counts(snapshot_database());
            // A write of one statement has no point between statements at which it could be left
            // half done, so such a case would prove nothing here. A fatal assertion returns from
            // run_cases, which means that the cases after this one are not run either.
            ASSERT_GT(statements, 1u) << "not a multi-statement write";
            const std::pair<Persistence, FaultKind> modes[] = {
                {Persistence::Once, FaultKind::Engine},
                {Persistence::Sticky, FaultKind::Engine},
                {Persistence::Once, FaultKind::UniqueViolation}};
            for (const auto& [persistence, kind] : modes) {
                // The extra step is the control run in which the fault lies beyond the write. A
                // write of 4 statements is run for k = 1 to 5, which makes 15 faulted or control
                // runs over the three modes, each on a freshly seeded database.
                for (std::size_t k = 1; k <= statements + 1; ++k) {
                    if (!passes_with_fault_at(c, k, persistence, kind, statements, reference,
                                              reference_counts)) {
                        // Leaves the loop over k only. The next mode still starts again from k =
                        // 1, so one case can report up to one failure for each mode.
                        break;
                    }
                }
            }
        }
    }

    // Runs one k in one mode and reports its own failure text, returning false so that the caller
    // stops this mode. The checks build on each other: the fault must surface, then the tables
    // must be unchanged, and only then does a retry say anything about the request id.
    bool passes_with_fault_at(const Case& c, std::size_t k, Persistence persistence, FaultKind kind,
                              std::size_t statements, const Record& reference,
                              const std::map<std::string, std::size_t>& reference_counts) {
        // Names the exact run in a failure message. For k = 2 of 4 in the sticky mode it reads:
        // the case name, then "statement 2 of 4 and every later one failing".
        const std::string where =
            c.name + ": statement " + std::to_string(k) + " of " + std::to_string(statements) +
            (persistence == Persistence::Sticky ? " and every later one" : "") + " failing" +
            (kind == FaultKind::UniqueViolation ? " on a unique key" : "");
        reseed();
        Operation operation = c.prepare();
        // Taken after prepare, so that the seeded rows belong to the state the failed write must
        // return to. A snapshot from before it would report the seeding itself as a change.
        const DatabaseSnapshot before = snapshot_database();
        Outcome faulted;
        bool triggered = false;
        {
            // The guard covers the write alone. If it lived on, a sticky fault would also hit the
            // snapshot and the retry below, so the block closes first and carries triggered out in
            // a local variable.
            StatementFaults faults(k, persistence, kind);
            faulted = call(operation);
            triggered = faults.triggered();
        }
        // Reached with k = statements + 1. A trigger here means that the write sent more
        // statements than the reference run did, so the count the whole loop rests on would not
        // hold.
        if (k > statements) {
            // Past the last statement nothing fails: the write runs as the first time.
            if (triggered || !faulted.error.empty() ||
                masked(faulted.answer, c.volatile_keys) != reference) {
                ADD_FAILURE() << where << ": expected the write to run untouched, got \""
                              << faulted.error << "\" " << faulted.answer.dump();
                return false;
            }
            return true;
        }
        // Two different failures meet here. No trigger means that the write ended before its k-th
        // statement, unlike the reference run. A trigger with another text, or with none, means
        // that the write swallowed or replaced the fault, for example by taking the injected
        // unique-key violation for a real earlier request.
        if (!triggered || faulted.error != StatementFaults::kMessage) {
            ADD_FAILURE() << where << ": expected the injected failure, got \"" << faulted.error
                          << "\"";
            return false;
        }
        // Unlike the later count check this compares the snapshots themselves, so a changed value
        // in an existing row is found as well as an added or missing row.
        const std::string difference = snapshot_difference(before, snapshot_database());
        if (!difference.empty()) {
            ADD_FAILURE() << where << ": the database changed\n" << difference;
            return false;
        }
        // The same operation object runs again, with the same arguments and request id and with no
        // guard. If a request record had outlived the failure, this call could be answered as a
        // replay or a conflict instead of doing the work.
        const Outcome retry = call(operation);
        const Record again = masked(retry.answer, c.volatile_keys);
        if (!retry.error.empty() || again != reference) {
            ADD_FAILURE() << where << ": the retry with the same request id answered "
                          << again.dump() << " \"" << retry.error << "\", a first call "
                          << reference.dump();
            return false;
        }
        // The answer alone can hide a row written twice or left out, mostly where its id is
        // masked. The counts per table after fault and retry must equal those after one plain
        // call.
        if (row_counts(snapshot_database()) != reference_counts) {
            ADD_FAILURE() << where << ": the retry left other row counts than a first call";
            return false;
        }
        return true;
    }

    std::int64_t add_priced_variant(std::int64_t stock, std::optional<double> cost = std::nullopt) {
        const std::int64_t id = add_variant(product_id, stock);
        // Tests whether a cost was given, not its value, so a cost of 0.0 would still be written.
        // Without one the variant keeps what add_variant gave it.
        if (cost) run("UPDATE product_variants SET cost_price = ? WHERE id = ?", {*cost, id});
        return id;
    }
    // Two lines on two separate variants let a fault fall between the work for the first line and
    // that for the second. Items of a braced list are evaluated from left to right, so the first
    // line gets the variant that was created first.
    std::int64_t two_line_order(std::string_view status) {
        return add_order(store_id, status,
                         {{add_priced_variant(5), 2, 100.0}, {add_priced_variant(5), 1, 50.0}});
    }
    std::int64_t issue_invoice(std::int64_t order) {
        // The optional is dereferenced without a test, so the order must exist and belong to the
        // fixture's store. The order id is handed back so that the call can be wrapped around
        // two_line_order.
        const Record detail = *database::order_repository::get_order_details(order, store_id);
        accounting::get_or_create_invoice(store_id, order, detail);
        return order;
    }
    // Registers the account before the conversation that refers to it. The session id is put
    // together from channel, account and customer, so customer "c1" gives "telegram:bot-a:c1", the
    // session that HandoffWrites uses.
    std::int64_t open_conversation(const std::string& customer) {
        database::channel_account_repository::register_channel_account(store_id, "telegram",
                                                                       "bot-a", "Bot A", "bot");
        return database::conversation_repository::upsert_conversation(
            {.store_id = store_id,
             .channel = "telegram",
             .channel_account_id = "bot-a",
             .external_customer_id = customer,
             .session_id = "telegram:bot-a:" + customer})["id"];
    }
    // A trusted Telegram source of the store mapped to the fixture's product.
    Record resolved_source() {
        run("INSERT INTO channel_accounts (store_id, channel, external_account_id,"
            " provider_account_id) VALUES (?, 'telegram', 'bot-ext', '')",
            {store_id});
        // The highest id is that of the row just inserted, as reseed has emptied the table and
        // nothing else writes to it in between.
        const std::int64_t account = scalar("SELECT MAX(id) FROM channel_accounts").as_int();
        run("INSERT INTO channel_sources (store_id, channel_account_record_id, external_source_id,"
            " source_type) VALUES (?, ?, 'chat-9', 'private_chat')",
            {store_id, account});
        const std::int64_t source = scalar("SELECT MAX(id) FROM channel_sources").as_int();
        run("INSERT INTO channel_source_products (source_id, product_id) VALUES (?, ?)",
            {source, product_id});
        // The members have to agree with the rows above: source_record_id is the id of the
        // database row, while channel_account_id and source_id carry the external ids "bot-ext"
        // and "chat-9".
        return Record{{"status", "RESOLVED"},          {"source_record_id", source},
                      {"channel", "telegram"},         {"channel_account_id", "bot-ext"},
                      {"source_type", "private_chat"}, {"source_id", "chat-9"}};
    }
    // SQL promises no row order without ORDER BY. Sorting by id makes lines[0] the line with the
    // lowest id in each run, so that the callers pair the same amounts with the same lines.
    static Record lines_of(std::int64_t order) {
        Record ids = Record::array();
        for (const database::Row& row :
             database::get_connection()
                 ->execute("SELECT id FROM order_items WHERE order_id = ? ORDER BY id", {order})
                 .fetchall()) {
            ids.push_back(row[0].as_int());
        }
        return ids;
    }
};

// Checks the tool the other tests rely on. With the fault at statement 2, the first connection
// runs statement 1, the second connection hits statement 2 and fails, and the first then runs
// statement 3, which passes for Once and fails for Sticky.
TEST_P(FaultInjection, GuardFailsTheChosenStatementsWhileItLives) {
    const auto attempt = [](database::DatabaseConnection& c) {
        try {
            c.execute("SELECT 1");
            return true;
        } catch (const database::DatabaseError& error) {
            EXPECT_STREQ(error.what(), StatementFaults::kMessage);
            return false;
        }
    };
    for (Persistence persistence : {Persistence::Once, Persistence::Sticky}) {
        std::vector<bool> ran;
        {
            StatementFaults faults(2, persistence);
            // The count runs across connections, and a rollback never fails.
            database::Connection first = database::get_connection();
            ran.push_back(attempt(*first));
            database::Connection second = database::get_connection();
            ran.push_back(attempt(*second));
            ran.push_back(attempt(*first));
            // The rollback must go through even in the sticky mode, where ordinary statements are
            // still failing at this point, and it must not be counted: the total stays at the 3
            // attempts.
            second->rollback();
            EXPECT_EQ(faults.statements(), 3u);
            EXPECT_TRUE(faults.triggered());
        }
        EXPECT_EQ(ran, (std::vector<bool>{true, false, persistence == Persistence::Once}));
        database::Connection after = database::get_connection();
        EXPECT_TRUE(attempt(*after)) << "the guard outlived its scope";
    }
}

TEST_P(FaultInjection, OrderStatusAndDetailWrites) {
    run_cases({
        {"status move with a request id",
         [this] {
             const std::int64_t order = add_simple_order("CONFIRMED");
             // The inner lambda outlives the call to prepare, so order is captured by value; a
             // reference would dangle. The fixture itself outlives all the cases, which is why
             // capturing this is enough for store_id.
             return [this, order] {
                 return orders::update_order_status(order, "PREPARING", store_id,
                                                    {.request_id = "move-1"});
             };
         },
         {"event_id"}},
        {"status move without a request id",
         [this] {
             const std::int64_t order = add_simple_order("PREPARING");
             return [this, order] {
                 return orders::update_order_status(order, "READY_TO_SHIP", store_id);
             };
         },
         {"event_id"}},
        {"cancellation gives the stock of each line back",
         [this] {
             // With two lines a fault can strike after the stock of one line has been changed and
             // before that of the other. The snapshot comparison shows such a half-done
             // cancellation.
             const std::int64_t order = two_line_order("CONFIRMED");
             return [this, order] {
                 return orders::update_order_status(order, "CANCELLED", store_id,
                                                    {.request_id = "cancel-1"});
             };
         },
         {"event_id"}},
        {"completion settles the courier collection into the invoice",
         [this] {
             // The invoice is issued during preparation, so its creation is neither counted nor
             // faulted, and the completion finds an invoice to settle into.
             const std::int64_t order =
                 issue_invoice(two_line_order("DELIVERED_PENDING_COLLECTION"));
             return [this, order] {
                 return orders::update_order_status(order, "COMPLETED", store_id,
                                                    {.request_id = "collect-1"});
             };
         },
         {"event_id"}},
        {"moving to the current status records the request",
         [this] {
             // The order already has the target status, yet the case must still run more than one
             // statement to pass the check in run_cases. No member is listed as volatile, so the
             // whole answer has to be equal in each run.
             const std::int64_t order = add_simple_order("CONFIRMED");
             return [this, order] {
                 return orders::update_order_status(order, "CONFIRMED", store_id,
                                                    {.request_id = "same-1"});
             };
         }},
        {"customer details are corrected",
         [this] {
             const std::int64_t order = add_simple_order("PREPARING");
             return [this, order] {
                 return orders::update_order_customer_details(order, store_id, "Hoda", "0111",
                                                              "Giza");
             };
         }},
    });
}

TEST_P(FaultInjection, FulfillmentWrites) {
    // Varies the agent and the carrier and keeps the other fields fixed, so the earlier and the
    // later shipment of the second case differ in the carrier while sharing one agent.
    const auto shipment = [](std::int64_t agent, std::string carrier) {
        return fulfillment::ShipmentInput{.delivery_agent_id = agent,
                                          .carrier_name = std::move(carrier),
                                          .tracking_number = "TRK-1",
                                          .tracking_url = "https://track.example/1",
                                          .estimated_delivery_on = "2024-06-01",
                                          .notes = "Ring twice"};
    };
    run_cases({
        {"shipment saved once per request id",
         [this, shipment] {
             const std::int64_t order = add_simple_order("READY_TO_SHIP");
             const std::int64_t agent =
                 fulfillment::create_delivery_agent(store_id, std::string("Ali"))["id"];
             return [this, order, agent, shipment] {
                 return fulfillment::save_order_fulfillment(store_id, order, "ship-1",
                                                            shipment(agent, "Aramex"));
             };
         },
         {"updated_at"}},
        {"shipment replaces an earlier one",
         [this, shipment] {
             const std::int64_t order = add_simple_order("READY_TO_SHIP");
             const std::int64_t agent =
                 fulfillment::create_delivery_agent(store_id, std::string("Ali"))["id"];
             // Saved under a request id of its own, so that "ship-1" counts as a new request. A
             // failed replacement has to leave this earlier shipment in place, carrier included.
             fulfillment::save_order_fulfillment(store_id, order, "ship-0",
                                                 shipment(agent, "Bosta"));
             return [this, order, agent, shipment] {
                 return fulfillment::save_order_fulfillment(store_id, order, "ship-1",
                                                            shipment(agent, "Aramex"));
             };
         },
         {"updated_at"}},
        {"delivery agent deactivated",
         [this] {
             const std::int64_t agent =
                 fulfillment::create_delivery_agent(store_id, std::string("Ali"))["id"];
             return [this, agent] {
                 // An operation returns a Record, so the plain result is wrapped in one. It is not
                 // an object, hence masking does not touch it.
                 return Record(fulfillment::set_delivery_agent_active(store_id, agent, false));
             };
         }},
        {"delivery agent created",
         [this] {
             return [this] {
                 return fulfillment::create_delivery_agent(store_id, std::string("Ali"),
                                                           std::string("0100"));
             };
         },
         {"id", "created_at", "updated_at"}},
    });
}

TEST_P(FaultInjection, FinancialAndReturnWrites) {
    run_cases({
        {"payment edit follows into the invoice",
         [this] {
             const std::int64_t order = issue_invoice(two_line_order("SHIPPED"));
             return [this, order] {
                 return accounting::update_order_financials(
                     store_id, order,
                     {.payment_status = Record("PARTIALLY_PAID"),
                      .shipping_income = Record(20),
                      .paid_amount = Record("40.5")});
             };
         }},
        {"return refunds and restocks each line",
         [this] {
             const std::int64_t order = issue_invoice(two_line_order("SHIPPED"));
             // Read during preparation and captured by value, so this query is not among the
             // statements that are counted and made to fail.
             const Record lines = lines_of(order);
             return [this, order, lines] {
                 return accounting::create_return(
                     store_id, order,
                     {.items = Record::array({{{"order_item_id", lines[0]}, {"quantity", 1}},
                                              {{"order_item_id", lines[1]}, {"quantity", 1}}}),
                      .reason = "Wrong size",
                      .restock = true,
                      .request_id = "return-1"});
             };
         },
         {"return_id"}},
    });
}

TEST_P(FaultInjection, CostWrites) {
    run_cases({
        {"variant costs set together",
         [this] {
             // The variant b starts at a cost of 4.0 and is set to null, while a is set to 12.5. A
             // fault between the two updates must leave b at 4.0 and a as it was seeded.
             const std::int64_t a = add_priced_variant(3), b = add_priced_variant(3, 4.0);
             return [this, a, b] {
                 accounting::set_variant_costs(
                     store_id, Record::array({{{"variant_id", a}, {"cost_price", "12.5"}},
                                              {{"variant_id", b}, {"cost_price", nullptr}}}));
                 // A fixed answer for a call whose result is not used. What the write did to the
                 // costs after a fault is judged by the snapshots.
                 return Record("set");
             };
         }},
        {"cost correction once per request id",
         [this] {
             run("INSERT INTO merchants (email, password_hash) VALUES ('m@example.com', 'x')");
             // No condition is needed, as the tables were emptied and the merchant just inserted
             // is the only one. The correction names this id as its actor.
             const std::int64_t merchant = scalar("SELECT id FROM merchants").as_int();
             const std::int64_t order = two_line_order("CONFIRMED");
             const Record lines = lines_of(order);
             return [this, order, lines, merchant] {
                 return accounting::correct_order_costs(
                     store_id, order,
                     {.actor_merchant_id = merchant,
                      .items = Record::array({{{"order_item_id", lines[0]}, {"unit_cost", 30}},
                                              {{"order_item_id", lines[1]}, {"unit_cost", 12}}}),
                      .reason = "Supplier invoice",
                      .request_id = "fix-1"});
             };
         },
         {"correction_id", "created_at"}},
        {"expense once per request id",
         [this] {
             return [this] {
                 // Once masked, this answer is the same whatever id was drawn, so it is the row
                 // counts that tell whether the retry added exactly one expense.
                 return Record{
                     {"expense_id", accounting::add_expense(store_id, {.category = "Rent",
                                                                       .amount = Record(1500),
                                                                       .occurred_on = "2024-05-01",
                                                                       .request_id = "rent-may"})}};
             };
         },
         {"expense_id"}},
        {"expense deleted",
         [this] {
             const std::int64_t id = accounting::add_expense(
                 store_id, {.category = "Rent", .amount = Record(1500), .request_id = "rent"});
             return [this, id] { return Record(accounting::delete_expense(store_id, id)); };
         }},
    });
}

TEST_P(FaultInjection, OrderCreationWrites) {
    // Captures this rather than product_id. The lambda is made before run_cases reseeds, so a
    // copied id would name a product that no longer exists; read through the fixture, it is
    // current whenever prepare runs. The cart comes to 2 x 100 + 1 x 80 = 280.
    const auto cart = [this](std::int64_t a, std::int64_t b) {
        return std::vector<orders::CartLine>{{.product_id = product_id,
                                              .variant_id = a,
                                              .product_name = "Shirt",
                                              .sku = "SKU-A",
                                              .size = "M",
                                              .quantity = 2,
                                              .unit_price = 100.0},
                                             {.product_id = product_id,
                                              .variant_id = b,
                                              .product_name = "Shirt",
                                              .sku = "SKU-B",
                                              .size = "L",
                                              .quantity = 1,
                                              .unit_price = 80.0}};
    };
    const orders::Customer customer{.name = "Mona", .phone = "0100", .address = "Cairo"};
    run_cases({
        {"order from a source event",
         [this, cart, customer] {
             // Function arguments may be evaluated in either order, so nothing may depend on which
             // of the two variants has the lower id. One has a cost and the other is created
             // without one.
             const auto lines = cart(add_priced_variant(5, 40.0), add_priced_variant(5));
             return [this, lines, customer] {
                 return orders::create_order(store_id, "session-1", customer, lines, "EGP",
                                             std::string("event-1"));
             };
         },
         {"order_id"}},
        {"order attributed to a sales source",
         [this, cart, customer] {
             const auto lines = cart(add_priced_variant(5), add_priced_variant(5));
             const Record source = resolved_source();
             return [this, lines, customer, source] {
                 // Opened inside the operation, so that each call has its own scope, closed again
                 // when the call returns or throws. The event id and the source reach create_order
                 // through it, as neither is passed as an argument.
                 sales::request_context::SalesRequestScope scope("event-2", source);
                 return orders::create_order(store_id, "session-1", customer, lines, "EGP");
             };
         },
         {"order_id"}},
        {"order without a source event",
         [this, cart, customer] {
             const auto lines = cart(add_priced_variant(5), add_priced_variant(5));
             return [this, lines, customer] {
                 return orders::create_order(store_id, "session-1", customer, lines, "EGP");
             };
         },
         {"order_id"}},
    });
}

TEST_P(FaultInjection, HandoffWrites) {
    // Must be the session id that open_conversation builds for customer "c1", or the cases would
    // refer to a session without a conversation.
    const std::string session = "telegram:bot-a:c1";
    run_cases({
        {"take-over opens a case",
         [this, session] {
             open_conversation("c1");
             return [this, session] {
                 return Record{{"handoff_id", handoffs::upsert_open_handoff(
                                                  store_id, session, "MANUAL_TAKEOVER",
                                                  "Manual takeover requested by merchant.",
                                                  std::string("Mona"))}};
             };
         },
         {"handoff_id"}},
        {"an opening refreshes the open case",
         [this, session] {
             open_conversation("c1");
             // The write finds this open case and must answer with its id. The handoff_id is
             // therefore not listed as volatile, unlike in the case above, and a second case
             // opened by mistake would show in the answer or in the row counts.
             handoffs::upsert_open_handoff(store_id, session, "CUSTOMER_REQUEST", "Help");
             return [this, session] {
                 return Record{{"handoff_id", handoffs::upsert_open_handoff(
                                                  store_id, session, "ORDER_ISSUE", "Where is it",
                                                  std::string("Mona"), std::string("0100"))}};
             };
         }},
        {"resolution once per request id",
         [this, session] {
             open_conversation("c1");
             const std::int64_t id =
                 handoffs::upsert_open_handoff(store_id, session, "MANUAL_TAKEOVER", "Hi");
             return [this, id] {
                 return handoffs::resolve_handoff_idempotent(id, store_id, "resolve-1");
             };
         }},
        {"release resolves the open case",
         [this, session] {
             open_conversation("c1");
             const std::int64_t id =
                 handoffs::upsert_open_handoff(store_id, session, "MANUAL_TAKEOVER", "Hi");
             return [this, id] {
                 // Raises an error when the case is no longer open, so the retry can succeed only
                 // if the failed call has left it open. There is no request id to fall back on
                 // here.
                 handoffs::resolve_handoff(id, store_id);
                 return Record("released");
             };
         }},
    });
}

// The bodies of TEST_P run only for the parameters a suite is instantiated with, so the tests
// above depend on this line.
QUILVANE_BOTH_BACKENDS(FaultInjection);

}  // namespace
}  // namespace quilvane::testing
