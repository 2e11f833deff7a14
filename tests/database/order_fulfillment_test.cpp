// Delivery agents, shipment details saved once per request id, and the status timeline.
#include <gtest/gtest.h>

#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

namespace fulfillment = database::fulfillment_repository;
using fulfillment::ShipmentInput;

class Fulfillment : public OrderTest {
  protected:
    // Fills every shipment field except the agent. The upper-case scheme checks that the URL test
    // ignores case and that the text is stored as given.
    static ShipmentInput tracked(std::string number) {
        return {.carrier_name = "Aramex",
                .tracking_number = std::move(number),
                .tracking_url = "HTTPS://track.example/1",
                .estimated_delivery_on = "2026-02-28",
                .notes = "Leave at the door"};
    }
};

TEST_P(Fulfillment, AgentsAreListedActiveFirstThenByName) {
    // Name and phone are stored without their outer spaces, and a new agent is active from the
    // start.
    Record zed = fulfillment::create_delivery_agent(store_id, " Zed ", " 0100 ", "");
    EXPECT_EQ(zed["store_id"], store_id);
    EXPECT_EQ(zed["name"], "Zed");
    EXPECT_EQ(zed["phone"], "0100");
    EXPECT_TRUE(zed["email"].is_null());
    EXPECT_EQ(zed["active"], true);
    Record amr = fulfillment::create_delivery_agent(store_id, "Amr");
    Record bob = fulfillment::create_delivery_agent(store_id, "bob");
    fulfillment::create_delivery_agent(other_store_id, "Other");
    EXPECT_TRUE(fulfillment::set_delivery_agent_active(store_id, amr["id"], false));
    // Repeating the call still returns true, so the result means that the agent was found, not
    // that its state changed.
    EXPECT_TRUE(fulfillment::set_delivery_agent_active(store_id, amr["id"], false));

    auto names = [](const Record& agents) {
        std::vector<std::string> out;
        for (const Record& a : agents) out.push_back(a["name"]);
        return out;
    };
    // Upper case sorts before lower case, which puts Zed ahead of bob; an order that ignored case
    // would reverse them. Amr is left out because the default lists active agents only.
    EXPECT_EQ(names(fulfillment::list_delivery_agents(store_id)),
              (std::vector<std::string>{"Zed", "bob"}));
    // With inactive agents included, Amr comes last although the name sorts first, because the
    // active flag is compared before the name.
    EXPECT_EQ(names(fulfillment::list_delivery_agents(store_id, true)),
              (std::vector<std::string>{"Zed", "bob", "Amr"}));

    expect_error<NotFound>(
        [&] { fulfillment::set_delivery_agent_active(other_store_id, bob["id"], false); },
        "Delivery agent is not available.");
    expect_error<InvalidValue>([&] { fulfillment::create_delivery_agent(store_id, "  "); },
                               "name is required.");
    expect_error<InvalidValue>(
        [&] { fulfillment::create_delivery_agent(store_id, std::string(121, 'n')); },
        "name is too long.");
    expect_error<InvalidValue>(
        [&] { fulfillment::create_delivery_agent(store_id, "A", std::string(51, '1')); },
        "phone is too long.");
}

// The request id decides how a save is handled. A known id with the same data returns the earlier
// result, a known id with other data is a conflict, and a new id is checked in full and replaces
// the shipment details.
TEST_P(Fulfillment, ASaveIsReplayedByItsRequestIdAndConflictsWithOtherData) {
    std::int64_t order = add_simple_order("READY_TO_SHIP");
    // Before the first save the call returns the full set of eight keys with null values, not an
    // error or an empty record.
    Record nothing = fulfillment::get_order_fulfillment(store_id, order);
    EXPECT_EQ(nothing.size(), 8u);
    for (auto& [key, value] : nothing.items()) EXPECT_TRUE(value.is_null()) << key;

    Record agent = fulfillment::create_delivery_agent(store_id, "Samir");
    ShipmentInput with_agent = tracked("T-1");
    // The agent id is passed as text here; a numeric string is accepted as well as a number.
    with_agent.delivery_agent_id = std::to_string(agent["id"].get<std::int64_t>());
    // The id is trimmed before it is stored, which is why the later call with plain save-1 counts
    // as the same request.
    Record first = fulfillment::save_order_fulfillment(store_id, order, " save-1 ", with_agent);
    EXPECT_EQ(first["delivery_agent_name"], "Samir");
    EXPECT_EQ(first["tracking_url"], "HTTPS://track.example/1");
    EXPECT_EQ(fulfillment::get_order_fulfillment(store_id, order), first);

    // The agent has to be switched off between the first save and the replay; otherwise the replay
    // could pass even if it checked the agent again.
    fulfillment::set_delivery_agent_active(store_id, agent["id"], false);
    EXPECT_EQ(fulfillment::save_order_fulfillment(store_id, order, "save-1", with_agent), first)
        << "a replay does not check the agent again";
    // The same data under a new id is a new save, so the inactive agent is now refused.
    expect_error<InvalidValue>(
        [&] { fulfillment::save_order_fulfillment(store_id, order, "save-2", with_agent); },
        "Selected delivery agent is not active for this store.");
    // The agent is still inactive at this point, yet the conflict is what gets reported, so the
    // request id is compared before the agent is checked.
    expect_error<Error>(
        [&] {
            ShipmentInput other = with_agent;
            other.tracking_number = "T-2";
            fulfillment::save_order_fulfillment(store_id, order, "save-1", other);
        },
        "Fulfillment request conflicts with an earlier request.");
    // Only save-1 is recorded: the replay, the refused save-2 and the conflicting call added no
    // request row.
    EXPECT_EQ(count("fulfillment_mutation_requests"), 1);

    // A save replaces the whole shipment record, so fields left out are cleared and do not keep
    // their old values. A caller changing one field must send the others again.
    Record carrier_only =
        fulfillment::save_order_fulfillment(store_id, order, "save-3", {.carrier_name = "Bosta"});
    EXPECT_EQ(carrier_only["carrier_name"], "Bosta");
    for (const char* cleared : {"delivery_agent_id", "delivery_agent_name", "tracking_number",
                                "tracking_url", "estimated_delivery_on", "notes"}) {
        EXPECT_TRUE(carrier_only[cleared].is_null()) << cleared;
    }
    // Two accepted saves still leave one row, since an order has a single current shipment record.
    EXPECT_EQ(count("order_fulfillments"), 1);

    expect_error<NotFound>([&] { fulfillment::get_order_fulfillment(other_store_id, order); },
                           "Order is not available.");
    expect_error<NotFound>(
        [&] { fulfillment::save_order_fulfillment(other_store_id, order, "save-4", {}); },
        "Order is not available.");
}

TEST_P(Fulfillment, FieldsAreCheckedBeforeAnythingIsWritten) {
    std::int64_t order = add_simple_order();
    struct Case {
        ShipmentInput input;
        const char* message;
    };
    const Case cases[] = {
        {{.tracking_url = "ftp://track.example/1"},
         "tracking_url must be a valid http or https URL."},
        {{.tracking_url = "https:///path"}, "tracking_url must be a valid http or https URL."},
        {{.tracking_url = "track.example"}, "tracking_url must be a valid http or https URL."},
        {{.estimated_delivery_on = "2026-02-30"}, "estimated_delivery_on must use YYYY-MM-DD."},
        {{.estimated_delivery_on = "2026-02-281"}, "estimated_delivery_on is too long."},
        {{.estimated_delivery_on = "28/02/2026"}, "estimated_delivery_on must use YYYY-MM-DD."},
        {{.estimated_delivery_on = "2026-2-28"}, "estimated_delivery_on must use YYYY-MM-DD."},
        {{.carrier_name = std::string(121, 'c')}, "carrier_name is too long."},
        {{.notes = std::string(2001, 'n')}, "notes is too long."},
        {{.delivery_agent_id = "two"}, "delivery_agent_id must be a whole number."},
        {{.delivery_agent_id = true}, "delivery_agent_id must be a whole number."},
    };
    // Every case reuses request id r with different data. If a refused save were recorded, the
    // next case would report a conflict in place of its own message.
    for (const Case& c : cases) {
        expect_error<InvalidValue>(
            [&] { fulfillment::save_order_fulfillment(store_id, order, "r", c.input); }, c.message);
    }
    expect_error<InvalidValue>(
        [&] { fulfillment::save_order_fulfillment(store_id, order, "  ", {}); },
        "request_id is required.");
    EXPECT_EQ(count("order_fulfillments"), 0);
    EXPECT_EQ(count("fulfillment_mutation_requests"), 0);
    // 2028 is a leap year, so 29 February must pass the same calendar check that refuses 30
    // February 2026.
    Record leap = fulfillment::save_order_fulfillment(store_id, order, "leap",
                                                      {.estimated_delivery_on = "2028-02-29"});
    EXPECT_EQ(leap["estimated_delivery_on"], "2028-02-29");
}

TEST_P(Fulfillment, AnEventRequestIdIsRecordedOncePerStore) {
    std::int64_t first_order = add_simple_order(), second_order = add_simple_order();
    database::Connection c = database::get_connection();
    // The event is written on the connection passed in, so it belongs to the caller's transaction
    // and is kept or lost together with the caller's other changes.
    database::Transaction tx(*c);
    std::int64_t id = fulfillment::record_order_status_event(*c, store_id, first_order,
                                                             {.request_id = "order-created:1",
                                                              .new_status = "CONFIRMED",
                                                              .actor_type = "CUSTOMER",
                                                              .notification_state = "SKIPPED"});
    // A repeated id in the same store returns the first event's id even though the order and
    // status differ. Nothing is added for the second order, as its empty timeline below confirms.
    EXPECT_EQ(fulfillment::record_order_status_event(
                  *c, store_id, second_order, {.request_id = "order-created:1", .new_status = "X"}),
              id);
    // The id is unique per store only, so the same text under another store creates a separate
    // event.
    std::int64_t elsewhere = fulfillment::record_order_status_event(
        *c, other_store_id, second_order, {.request_id = "order-created:1", .new_status = "Y"});
    EXPECT_NE(elsewhere, id);
    // The listing takes no connection of its caller, so the events are committed before they are
    // read back.
    tx.commit();
    Record events = fulfillment::list_order_status_events(store_id, first_order);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]["old_status"].is_null());
    EXPECT_EQ(events[0]["actor_type"], "CUSTOMER");
    EXPECT_EQ(events[0]["notification_state"], "SKIPPED");
    EXPECT_TRUE(fulfillment::list_order_status_events(store_id, second_order).empty());
    EXPECT_TRUE(fulfillment::list_order_status_events(other_store_id, first_order).empty());
}

QUILVANE_BOTH_BACKENDS(Fulfillment);

// The event table's key names outbound_messages: on SQLite every event write
// fails while that table is missing, so the fulfillment ensure creates it first.
TEST(FulfillmentTables, TheEnsureAloneMakesStatusEventsWritable) {
    // Has to be declared before any other database call, so that the tables are created in the
    // test database.
    SqliteTestDatabase db;
    database::init_db();
    database::fulfillment_repository::ensure_fulfillment_tables();
    database::Connection c = database::get_connection();
    // The literal ids of 1 used below rely on the database being new: the first store and the
    // first order each receive id 1.
    c->execute("INSERT INTO stores (name) VALUES ('S')");
    c->execute(
        "INSERT INTO orders (store_id, customer_name, phone, address, currency, total)"
        " VALUES (1, 'A', '1', 'B', 'EGP', 1.0)");
    EXPECT_GT(database::fulfillment_repository::record_order_status_event(
                  *c, 1, 1, {.request_id = "e", .new_status = "PREPARING"}),
              0);
}

}  // namespace
}  // namespace quilvane::testing
