// The order management service on a real database of either backend:
// authorization, views, corrections, agents, shipment details and status moves.
#include "server/services/order_management_service.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/database/fulfillment_repository.hpp"
#include "tests/support/order_service_fixture.hpp"

namespace quilvane::testing {
namespace {

using services::MerchantOrderNotFound;
using services::MerchantOrderRequestConflict;
using services::MerchantOrderTransitionRejected;

// Adds nothing to the shared fixture. The separate name gives this file its own parameterized
// suite, which the last macro instantiates.
class OrderService : public OrderServiceTest {};

// Runs one table of calls twice: first with a valid token of a merchant who does not own the
// store, then with the owner's token after its session has ended. The final counts show that no
// refused call left anything behind.
TEST_P(OrderService, EveryOperationRefusesAnotherMerchantsStoreAndAnExpiredSession) {
    // The order and the agent are created while the session is still valid, so the calls below
    // name real records and can only fail on authorization.
    const std::int64_t order = take_order(conversation("c1"));
    const std::int64_t agent =
        service->create_delivery_agent(token, store_id, {.name = "Ali"})["id"].get<std::int64_t>();
    using Call = std::function<void(const std::string&, std::int64_t)>;
    // Each entry takes just the token and the store, with the rest of its arguments fixed, so the
    // same call can be refused for two different reasons. A new service operation needs an entry
    // here to be covered.
    const std::vector<std::pair<const char*, Call>> calls{
        {"list_orders", [&](auto& t, auto s) { service->list_orders(t, s); }},
        {"get_order", [&](auto& t, auto s) { service->get_order(t, s, order); }},
        {"update_customer_details",
         [&](auto& t, auto s) {
             service->update_customer_details(
                 t, s, order,
                 {.customer_name = "A", .phone = "1", .address = "B", .request_id = "r"});
         }},
        {"list_delivery_agents", [&](auto& t, auto s) { service->list_delivery_agents(t, s); }},
        {"create_delivery_agent",
         [&](auto& t, auto s) { service->create_delivery_agent(t, s, {.name = "Omar"}); }},
        {"set_delivery_agent_active",
         [&](auto& t, auto s) { service->set_delivery_agent_active(t, s, agent, false); }},
        {"update_fulfillment",
         [&](auto& t, auto s) {
             service->update_fulfillment(t, s, order, {.request_id = "f", .carrier_name = "DHL"});
         }},
        {"notify_customer", [&](auto& t, auto s) { service->notify_customer(t, s, order, "n"); }},
        {"advance_order",
         [&](auto& t, auto s) { service->advance_order(t, s, order, "PREPARING", "a"); }},
        {"advance_order shipped",
         [&](auto& t, auto s) { service->advance_order(t, s, order, "SHIPPED", "a"); }},
        {"advance_order completed",
         [&](auto& t, auto s) { service->advance_order(t, s, order, "COMPLETED", "a"); }},
        {"cancel_order", [&](auto& t, auto s) { service->cancel_order(t, s, order, "c"); }},
    };
    // The token is valid but belongs to another merchant, so the expected error is about
    // authorization and not about the session.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<auth::AuthorizationError>([&] { call(other_token, store_id); },
                                               auth::STORE_NOT_AUTHORIZED_MESSAGE);
    }
    // The clock is set to exactly one session lifetime after kStart, so the token must already be
    // refused at the boundary and not just beyond it.
    now = kStart + auth::MerchantAuthService::DEFAULT_SESSION_TTL_SECONDS;
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_error<auth::AuthenticationError>([&] { call(token, store_id); },
                                                auth::SESSION_INVALID_MESSAGE);
    }
    // The table includes moves, a cancellation, shipment details and a customer notice. An
    // unchanged status and two empty tables mean that none of them took effect before its refusal.
    EXPECT_EQ(order_status(order), "CONFIRMED");
    EXPECT_EQ(count("order_fulfillments"), 0);
    EXPECT_EQ(count("outbound_messages"), 0);
}

TEST_P(OrderService, AdvanceChecksItsTargetBeforeTheSession) {
    const std::int64_t order = take_order(conversation("c1"));
    // The token is invalid as well, so getting the transition error instead of an authentication
    // error proves which check comes first. CANCELLED is a real status but is reached through
    // cancel_order(), and SHIPPING is not a status at all.
    for (const char* target : {"CANCELLED", "CONFIRMED", "", "  ", "SHIPPING"}) {
        SCOPED_TRACE(target);
        expect_error<MerchantOrderTransitionRejected>(
            [&] { service->advance_order("no-such-token", store_id, order, target, "r"); },
            services::ADVANCE_NOT_ALLOWED);
    }
    // A target in any letter case and spacing is the status.
    EXPECT_EQ(service->advance_order(token, store_id, order, " preparing ", "r")["new_status"],
              "PREPARING");
}

TEST_P(OrderService, ListShowsNewestFirstWithTrimmedStatusAndLabelledSources) {
    const std::int64_t first = take_order(conversation("c1"));
    const std::int64_t second = take_order(conversation("c2"));
    const std::int64_t third = take_order(conversation("c3"));
    // This order belongs to the other store. The size check of 3 below would fail if the list were
    // not limited to the store asked for.
    add_order(other_store_id, "CONFIRMED",
              {{add_variant(add_product(other_store_id, "X"), 5), 1, 1}});
    // The values are written straight into the table to get letter case and padding that the list
    // has to normalize: TELEGRAM is shown as telegram and ' preparing ' as PREPARING.
    run("UPDATE orders SET channel = 'TELEGRAM', source_type = 'direct_message',"
        " status = ' preparing ' WHERE id = ?",
        {first});
    // A missing channel together with a blank source type counts as no source, so the whole object
    // is null. The third order has a channel only, so it keeps the object and its two type fields
    // are null.
    run("UPDATE orders SET channel = NULL, source_type = '  ' WHERE id = ?", {second});
    run("UPDATE orders SET channel = 'facebook', source_type = NULL WHERE id = ?", {third});

    const Record list = service->list_orders(token, store_id);
    ASSERT_EQ(list.size(), 3u);
    // The orders were taken as first, second, third, so newest first puts third at index 0 and
    // first at index 2.
    EXPECT_EQ(list[0]["id"], third);
    EXPECT_EQ(list[2]["id"], first);
    EXPECT_EQ(list[2]["status"], "PREPARING");
    EXPECT_EQ(list[2]["source"], (Record{{"channel", "telegram"},
                                         {"source_type", "direct_message"},
                                         {"channel_label", "Telegram"},
                                         {"source_type_label", "Direct Message"}}));
    EXPECT_TRUE(list[1]["source"].is_null());
    EXPECT_EQ(list[0]["source"], (Record{{"channel", "facebook"},
                                         {"source_type", nullptr},
                                         {"channel_label", "Facebook"},
                                         {"source_type_label", nullptr}}));
    // Keys are collected in iteration order, so the comparison fixes both which fields a row has
    // and the order in which they appear.
    std::vector<std::string> keys;
    for (const auto& item : list[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_name", "phone", "total", "currency",
                                              "status", "created_at", "source"}));
    // The list is built from the statement's columns, the detail from a record: alike.
    for (const Record& row : list) {
        // Each field of a list row must have the same value in the detail, including the cleaned
        // status and the source labels. A change to one way of building them has to be made in the
        // other too.
        const Record detail = service->get_order(token, store_id, row["id"].get<std::int64_t>());
        for (const auto& item : row.items()) EXPECT_EQ(detail[item.key()], item.value());
    }
}

TEST_P(OrderService, LabelsTitleCaseEveryWordAndKeepNonAsciiText) {
    const std::int64_t order = take_order(conversation("c1"));
    // The cases cover separate rules. Underscores become spaces, a letter after a digit starts a
    // new word (whats2app gives Whats2App), other letters are lowered even when accented, and
    // leading underscores are kept as spaces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fb_comment_thread", "Fb Comment Thread"},
        {"whats2app", "Whats2App"},
        {"ÉCOLE_été", "École Été"},
        {"__x", "  X"},
    };
    for (const auto& [stored, label] : cases) {
        SCOPED_TRACE(stored);
        // The same order is rewritten on each pass, so the list holds one row and index 0 is
        // always the case being tested.
        run("UPDATE orders SET source_type = ? WHERE id = ?", {stored, order});
        EXPECT_EQ(service->list_orders(token, store_id)[0]["source"]["source_type_label"], label);
    }
}

TEST_P(OrderService, DetailListsTheMovesTheOrderAllows) {
    // Two units at 50.0 make the total of 100 that the payment steps below are measured against.
    const std::int64_t order = take_order(conversation("c1"), 50.0, 2);
    Record detail = service->get_order(token, store_id, order);
    EXPECT_EQ(detail["allowed_statuses"], (Record{"PREPARING", "CANCELLED"}));
    EXPECT_EQ(detail["address"], "Cairo");
    ASSERT_EQ(detail["items"].size(), 1u);
    EXPECT_EQ(detail["items"][0]["quantity"], 2);
    EXPECT_EQ(detail["items"][0]["line_total"], 100.0);
    // No shipment details have been saved for this order, yet the fulfillment object must still be
    // present with its keys.
    EXPECT_TRUE(detail["fulfillment"].contains("carrier_name"));
    // A new order already has one timeline entry before it has made any move.
    ASSERT_EQ(detail["status_timeline"].size(), 1u);
    EXPECT_EQ(detail["financials"]["payment_status"], "UNPAID");

    move_to(order, {"PREPARING", "READY_TO_SHIP", "SHIPPED"});
    // 100 payable, 87.5 paid: 12.5 outstanding.
    accounting->update_order_financials(
        token, store_id, order,
        {.payment_status = Record("PARTIALLY_PAID"), .paid_amount = Record(87.5)});
    // With 12.5 still due, the only way on from SHIPPED is to wait for collection. CANCELLED is no
    // longer offered, although it was for the CONFIRMED order above.
    EXPECT_EQ(service->get_order(token, store_id, order)["allowed_statuses"],
              (Record{"DELIVERED_PENDING_COLLECTION"}));
    // Once the full 100 is paid nothing is left to collect, so the pending collection step
    // disappears and COMPLETED takes its place.
    accounting->update_order_financials(
        token, store_id, order, {.payment_status = Record("PAID"), .paid_amount = Record(100)});
    EXPECT_EQ(service->get_order(token, store_id, order)["allowed_statuses"],
              (Record{"COMPLETED"}));

    // An order of another store gives the same not-found error as an id that does not exist, so
    // the answer does not reveal that the order is there.
    const std::int64_t foreign = add_order(
        other_store_id, "CONFIRMED", {{add_variant(add_product(other_store_id, "X"), 5), 1, 1}});
    expect_error<MerchantOrderNotFound>([&] { service->get_order(token, store_id, foreign); },
                                        services::ORDER_NOT_AVAILABLE);
}

TEST_P(OrderService, OutstandingAmountRoundsToCentsAndNeverGoesNegative) {
    // The sum is total - discount + shipping + tax - paid, with missing fields counted as zero.
    // The fourth case is 100 - 10 + 25 + 5 - 100 = 20. Paying 99.996 leaves 0.004, which rounds to
    // 0, and paying 150 gives -50, which is raised to 0. The last case leaves only a
    // floating-point remainder.
    const std::vector<std::tuple<double, Record, double>> cases{
        {100.0, Record::object(), 100.0},
        {100.0, Record{{"paid_amount", 99.996}}, 0.0},
        {100.0, Record{{"paid_amount", 150.0}}, 0.0},
        {100.0,
         Record{{"discount_amount", 10.0},
                {"shipping_income", 25.0},
                {"tax_amount", 5.0},
                {"paid_amount", 100.0}},
         20.0},
        {0.1 + 0.2, Record{{"paid_amount", 0.3}}, 0.0},
    };
    for (const auto& [total, financials, expected] : cases) {
        SCOPED_TRACE(financials.dump());
        EXPECT_DOUBLE_EQ(services::outstanding_amount(total, financials), expected);
    }
}

TEST_P(OrderService, CustomerDetailsAreCheckedInOrderAndCorrected) {
    const std::int64_t order = take_order(conversation("c1"));
    using Input = services::CustomerDetailsInput;
    // The padding is deliberate: the assertions below expect Sara and Giza without the spaces.
    const Input good{
        .customer_name = " Sara ", .phone = " 0111 ", .address = " Giza ", .request_id = "r"};
    const std::string long_name(201, 'n');
    // Several inputs are wrong in more than one field, and the message shows which is checked
    // first: name, then phone, then address. The long values are refused at 201 characters for the
    // name and the request id, 51 for the phone and 1001 for the address.
    const std::vector<std::pair<Input, std::string>> refusals{
        {{.customer_name = "S", .phone = "1", .address = "A"}, "A valid request_id is required."},
        {{.customer_name = "S", .phone = "1", .address = "A", .request_id = std::string(201, 'r')},
         "A valid request_id is required."},
        {{.customer_name = " ", .phone = "", .address = "", .request_id = "r"},
         "Customer name is required."},
        {{.customer_name = long_name, .phone = "", .address = "", .request_id = "r"},
         "Customer name is longer than allowed."},
        {{.customer_name = "S", .request_id = "r"}, "Phone is required."},
        {{.customer_name = "S", .phone = std::string(51, '1'), .request_id = "r"},
         "Phone is longer than allowed."},
        {{.customer_name = "S", .phone = "1", .request_id = "r"}, "Address is required."},
        {{.customer_name = "S", .phone = "1", .address = std::string(1001, 'a'), .request_id = "r"},
         "Address is longer than allowed."},
    };
    for (const auto& [input, message] : refusals) {
        SCOPED_TRACE(message);
        expect_error<InvalidValue>(
            [&] { service->update_customer_details(token, store_id, order, input); }, message);
    }
    // 200 characters of Arabic are within the limit: it counts characters, not bytes.
    Input arabic = good;
    std::string name;
    // This letter takes two bytes in UTF-8, so the name is 400 bytes long but exactly 200
    // characters. A byte count would refuse it.
    for (int i = 0; i < 200; ++i) name += "م";
    arabic.customer_name = name;
    EXPECT_EQ(service->update_customer_details(token, store_id, order, arabic)["customer_name"],
              name);

    // This input carries the same request id as the Arabic one and must still be applied. The id
    // does not replay an earlier result here; the changed flag comes out false only when the
    // details are already the stored ones, as the repeat shows.
    const Record updated = service->update_customer_details(token, store_id, order, good);
    EXPECT_EQ(updated["customer_name"], "Sara");
    EXPECT_EQ(updated["address"], "Giza");
    EXPECT_TRUE(updated["changed"]);
    EXPECT_FALSE(service->update_customer_details(token, store_id, order, good)["changed"]);

    expect_error<MerchantOrderNotFound>(
        [&] { service->update_customer_details(token, store_id, order + 100, good); },
        services::ORDER_NOT_AVAILABLE);
    // The input is the one accepted before, so only the order's status can cause the refusal.
    move_to(order, {"CANCELLED"});
    try {
        service->update_customer_details(token, store_id, order, good);
        // Without this line the test would pass silently if no exception were thrown. The wording
        // of the refusal is left open, and only an empty message fails.
        ADD_FAILURE() << "a cancelled order was corrected";
    } catch (const MerchantOrderTransitionRejected& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

TEST_P(OrderService, DeliveryAgentsStayWithinTheirStore) {
    const Record agent =
        service->create_delivery_agent(token, store_id, {.name = "Ali", .phone = "0100"});
    EXPECT_EQ(agent["store_id"], store_id);
    const std::int64_t id = agent["id"].get<std::int64_t>();
    // Deactivating keeps the agent's row: the default list leaves it out, and passing true for the
    // third argument brings it back.
    EXPECT_EQ(service->set_delivery_agent_active(token, store_id, id, false),
              (Record{{"id", id}, {"active", false}}));
    EXPECT_TRUE(service->list_delivery_agents(token, store_id).empty());
    EXPECT_EQ(service->list_delivery_agents(token, store_id, true).size(), 1u);
    // The other merchant uses their own token and their own store, so authorization passes. The
    // refusal has to come from looking the agent up within that store.
    expect_error<MerchantOrderNotFound>(
        [&] { service->set_delivery_agent_active(other_token, other_store_id, id, true); },
        services::DELIVERY_AGENT_NOT_AVAILABLE);
    expect_error<InvalidValue>([&] { service->create_delivery_agent(token, store_id, {}); },
                               "name is required.");
}

TEST_P(OrderService, ShipmentDetailsAreSavedOncePerRequestId) {
    const std::int64_t order = take_order(conversation("c1"));
    const services::FulfillmentInput input{
        .request_id = "ship-1", .carrier_name = "Aramex", .tracking_number = "T-1"};
    const Record saved = service->update_fulfillment(token, store_id, order, input);
    EXPECT_EQ(saved["carrier_name"], "Aramex");
    // The same id with the same content is a replay and returns the first result, so a client can
    // repeat a request whose answer it lost.
    EXPECT_EQ(service->update_fulfillment(token, store_id, order, input), saved);

    // Only the carrier differs while the request id stays ship-1. That must be reported as a
    // conflict, not answered with the old result or saved over it.
    services::FulfillmentInput other = input;
    other.carrier_name = "DHL";
    expect_error<MerchantOrderRequestConflict>(
        [&] { service->update_fulfillment(token, store_id, order, other); },
        "Fulfillment request conflicts with an earlier request.");
    expect_error<MerchantOrderNotFound>(
        [&] { service->update_fulfillment(token, store_id, order + 100, {.request_id = "x"}); },
        services::ORDER_NOT_AVAILABLE);
    // A new request id and an existing order leave the ftp scheme as the only reason for refusal.
    expect_error<InvalidValue>(
        [&] {
            service->update_fulfillment(token, store_id, order,
                                        {.request_id = "y", .tracking_url = "ftp://x"});
        },
        "tracking_url must be a valid http or https URL.");
    // Read back after the refusals to show that neither the conflicting DHL request nor the bad
    // URL changed the stored shipment.
    EXPECT_EQ(service->get_order(token, store_id, order)["fulfillment"]["carrier_name"], "Aramex");
}

TEST_P(OrderService, ShippingNeedsAnAgentOrACarrier) {
    const std::int64_t bare = take_order(conversation("c1"));
    const std::int64_t carrier = take_order(conversation("c2"));
    const std::int64_t agent_order = take_order(conversation("c3"));
    move_to(bare, {"PREPARING", "READY_TO_SHIP"});
    move_to(carrier, {"PREPARING", "READY_TO_SHIP"});
    move_to(agent_order, {"PREPARING", "READY_TO_SHIP"});
    service->update_fulfillment(token, store_id, carrier,
                                {.request_id = "f1", .carrier_name = "DHL"});
    const std::int64_t agent =
        service->create_delivery_agent(token, store_id, {.name = "Ali"})["id"].get<std::int64_t>();
    service->update_fulfillment(token, store_id, agent_order,
                                {.request_id = "f2", .delivery_agent_id = agent});
    // The bare order gets a shipment record too, but one holding only notes. This shows that the
    // check looks for a carrier or an agent and not merely for saved details.
    service->update_fulfillment(token, store_id, bare, {.request_id = "f3", .notes = "fragile"});

    expect_error<MerchantOrderTransitionRejected>(
        [&] { service->advance_order(token, store_id, bare, "SHIPPED", "s1"); },
        services::SHIPPING_NEEDS_CARRIER);
    // A carrier name alone is enough, and so is a delivery agent alone in the next check.
    EXPECT_EQ(service->advance_order(token, store_id, carrier, "SHIPPED", "s2")["new_status"],
              "SHIPPED");
    EXPECT_EQ(service->advance_order(token, store_id, agent_order, "SHIPPED", "s3")["new_status"],
              "SHIPPED");
    // From CONFIRMED the repository's table refuses the move with its own message.
    const std::int64_t fresh = take_order(conversation("c4"));
    // The fresh order has no carrier either, so two refusals could apply. Comparing as a
    // string_view compares the text, and the text must not be the carrier message, which would
    // mislead a merchant whose order is not ready to ship.
    try {
        service->advance_order(token, store_id, fresh, "SHIPPED", "s4");
        ADD_FAILURE() << "CONFIRMED moved to SHIPPED";
    } catch (const MerchantOrderTransitionRejected& e) {
        EXPECT_NE(std::string_view(e.what()), services::SHIPPING_NEEDS_CARRIER);
    }
    EXPECT_EQ(order_status(fresh), "CONFIRMED");
}

TEST_P(OrderService, CompletingFromShippedDependsOnTheOutstandingAmount) {
    // For each amount paid, exactly one of the two moves out of SHIPPED must be open, so a case
    // names both the refused target and the accepted one.
    struct Case {
        const char* name;
        double paid;
        const char* refused;
        const char* accepted;
    };
    // Amounts are rounded to cents before the choice is made. Against a total of 100, paying
    // 99.996 leaves 0.004, which counts as nothing, while 99.99 leaves a full cent that still has
    // to be collected.
    const std::vector<Case> cases{
        {"0.004 outstanding", 99.996, "DELIVERED_PENDING_COLLECTION", "COMPLETED"},
        {"0.01 outstanding", 99.99, "COMPLETED", "DELIVERED_PENDING_COLLECTION"},
        {"nothing outstanding", 100.0, "DELIVERED_PENDING_COLLECTION", "COMPLETED"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ships an order of its own, since the accepted move takes the order out of
        // SHIPPED.
        const std::int64_t order = take_order(conversation("c" + std::to_string(++serial)));
        move_to(order, {"PREPARING", "READY_TO_SHIP", "SHIPPED"});
        // The repository rounds stored amounts to cents; the raw figure goes in directly.
        run("DELETE FROM order_financials WHERE order_id = ?", {order});
        run("INSERT INTO order_financials (store_id, order_id, payment_status, paid_amount)"
            " VALUES (?, ?, 'PARTIALLY_PAID', ?)",
            {store_id, order, c.paid});
        // The refused and the accepted move share one request id. If a refusal were remembered
        // under that id, the accepted move after it would fail.
        expect_error<MerchantOrderTransitionRejected>(
            [&] {
                service->advance_order(token, store_id, order, c.refused,
                                       "m-" + std::to_string(serial));
            },
            services::COLLECTION_FIRST);
        EXPECT_EQ(service->advance_order(token, store_id, order, c.accepted,
                                         "m-" + std::to_string(serial))["new_status"],
                  c.accepted);
    }
}

TEST_P(OrderService, MovesReplayByRequestIdAndRefuseItsReuse) {
    // The stock is read after the order has taken its 3 units, so a cancellation must bring it to
    // this value plus 3.
    const std::int64_t order = take_order(conversation("c1"), 100.0, 3);
    const std::int64_t stock = stock_of(variant);
    // The padded id here and the plain adv-1 in the repeat must count as the same request, so ids
    // are trimmed before they are compared.
    const Record first = service->advance_order(token, store_id, order, "PREPARING", " adv-1 ");
    EXPECT_EQ(first, (Record{{"order_id", order},
                             {"old_status", "CONFIRMED"},
                             {"new_status", "PREPARING"},
                             {"stock_restored", false},
                             {"changed", true}}));
    // The replay returns the stored first result, with changed still true, even though the order
    // is already PREPARING. A new id asking for the same status gets changed false instead.
    EXPECT_EQ(service->advance_order(token, store_id, order, "PREPARING", "adv-1"), first);
    // The id already belongs to a move to PREPARING, so using it for a cancellation is a conflict
    // and the order stays as it is.
    expect_error<MerchantOrderRequestConflict>(
        [&] { service->cancel_order(token, store_id, order, "adv-1"); },
        services::ORDER_REQUEST_CONFLICT);
    // Asking for the status the order already has changes nothing.
    EXPECT_FALSE(service->advance_order(token, store_id, order, "PREPARING", "adv-2")["changed"]);

    // A missing id, a blank one and one of 201 characters are all refused with the same message.
    for (const std::optional<std::string>& id :
         {std::optional<std::string>{}, std::optional<std::string>{"  "},
          std::optional<std::string>{std::string(201, 'x')}}) {
        expect_error<InvalidValue>([&] { service->cancel_order(token, store_id, order, id); },
                                   services::REQUEST_ID_REQUIRED);
    }
    expect_error<MerchantOrderNotFound>(
        [&] { service->cancel_order(token, store_id, order + 100, "c-1"); },
        services::ORDER_NOT_AVAILABLE);

    const Record cancelled = service->cancel_order(token, store_id, order, "c-1");
    EXPECT_TRUE(cancelled["stock_restored"]);
    EXPECT_EQ(stock_of(variant), stock + 3);
    // The replayed cancellation returns the same record, stock_restored included, but must not put
    // the 3 units back a second time. The stock check after it would otherwise see plus 6.
    EXPECT_EQ(service->cancel_order(token, store_id, order, "c-1"), cancelled);
    EXPECT_EQ(stock_of(variant), stock + 3);
}

TEST_P(OrderService, CompletingACollectionSettlesItWithoutTellingTheCustomer) {
    const std::int64_t order = take_order(conversation("c1"));
    // The order is left waiting for collection, and no payment is recorded by the test at any
    // point.
    move_to(order, {"PREPARING", "READY_TO_SHIP", "SHIPPED", "DELIVERED_PENDING_COLLECTION"});
    const Record view = service->advance_order(token, store_id, order, "COMPLETED", "done");
    EXPECT_TRUE(view["changed"]);
    // PAID therefore has to come from the move itself: completing a pending collection also
    // settles the order's financials.
    EXPECT_EQ(service->get_order(token, store_id, order)["financials"]["payment_status"], "PAID");
    // The count covers the whole table, so it also shows that move_to() queued nothing on the way
    // here.
    EXPECT_EQ(count("outbound_messages"), 0);
    EXPECT_TRUE(logged.empty());
}

// Without an instantiation the TEST_P bodies above would not run. The suite name must match the
// fixture class they use.
QUILVANE_BOTH_BACKENDS(OrderService);

}  // namespace
}  // namespace quilvane::testing
