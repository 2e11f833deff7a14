// One merchant from registration to a completed, paid order and a manual reply,
// through the real services on either backend.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/auth/merchant_auth_service.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "server/services/accounting_management_service.hpp"
#include "server/services/inbox_management_service.hpp"
#include "server/services/order_management_service.hpp"
#include "server/services/product_management_service.hpp"
#include "tests/database/order_fixture.hpp"

namespace quilvane::testing {
namespace {

// Supplies the tables that the journey needs but no merchant, product or order. The test creates
// those itself, because each step has to work from the ids and the token that the step before it
// returned.
class MerchantJourney : public StoreBackendTest {
  protected:
    // A skip or a fatal failure inside the base SetUp() only returns from that function, so it has
    // to be checked here. Without the early return, the table setup would go on against a backend
    // that is not available.
    void SetUp() override {
        StoreBackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        database::init_db();
        database::merchant_account_repository::ensure_merchant_auth_tables();
        database::orders::ensure_order_tables();
        database::accounting_repository::ensure_accounting_tables();
        database::fulfillment_repository::ensure_fulfillment_tables();
        database::unified_inbox_repository::ensure_unified_inbox_tables();
    }
};

TEST_P(MerchantJourney, RegisterSellCompleteAndAnswerTheCustomer) {
    // The generator returns a fixed code, so the test can pass the same digits to verify_email()
    // without reading a message.
    auto auth = std::make_shared<auth::MerchantAuthService>(
        auth::MerchantAuthOptions{.code_generator = [] { return std::string("482913"); }});
    const Record registration = auth->register_merchant({.full_name = "Layla Haddad",
                                                         .email = "layla@example.com",
                                                         .phone = "+201001234567",
                                                         .store_name = "Layla Boutique",
                                                         .country_code = "EG",
                                                         .password = "Sup3rSecretPass",
                                                         .accepted_terms = true});
    const std::int64_t store = registration["store"]["id"].get<std::int64_t>();
    // The password is already correct here, so the refusal can only come from the unverified
    // address. The same credentials succeed once the code has been accepted.
    expect_error<auth::EmailVerificationRequired>(
        [&] { auth->authenticate("layla@example.com", "Sup3rSecretPass"); },
        auth::VERIFY_EMAIL_FIRST_MESSAGE);
    auth->verify_email("layla@example.com", "482913");
    const std::string token = auth->authenticate("layla@example.com", "Sup3rSecretPass").token;

    // Each management service receives the same auth object, which is why the one token from
    // authenticate() is accepted by all of them.
    services::ProductManagementService products(auth);
    const Record variant = products.create_product_variant(token, store,
                                                           {.name = "Linen Shirt",
                                                            .price = 250.0,
                                                            .color = "White",
                                                            .size = "M",
                                                            .stock = 4,
                                                            .request_id = "product-1",
                                                            .cost_price = 90.0});

    // The channel and account id registered here are the ones the conversation below names, and
    // the session string is built from the same parts: channel, account, customer.
    database::channel_account_repository::register_channel_account(store, "telegram", "bot-1",
                                                                   "Shop bot", "bot");
    const std::string session = "telegram:bot-1:cust-7";
    const std::int64_t conversation_id =
        database::conversation_repository::upsert_conversation({.store_id = store,
                                                                .channel = "telegram",
                                                                .channel_account_id = "bot-1",
                                                                .external_customer_id = "cust-7",
                                                                .session_id = session})["id"]
            .get<std::int64_t>();
    // Two shirts at 250.0 come to 500.0, and the stock of 4 covers them. The currency is read from
    // the registration record, so the order uses the store's own.
    const Record created = database::orders::create_order(
        store, session, {"Mona", "0100 000 0000", "12 Nile Street, Cairo"},
        {{.product_id = variant["product_id"].get<std::int64_t>(),
          .variant_id = variant["variant_id"].get<std::int64_t>(),
          .product_name = "Linen Shirt",
          .sku = variant["sku"].get<std::string>(),
          .color = "White",
          .size = "M",
          .quantity = 2,
          .unit_price = 250.0}},
        registration["store"]["currency"].get<std::string>(), "evt-1");
    const std::int64_t order = created["order_id"].get<std::int64_t>();

    services::OrderManagementService orders(auth);
    services::AccountingManagementService accounting(auth);
    orders.advance_order(token, store, order, "PREPARING", "move-1");
    orders.advance_order(token, store, order, "READY_TO_SHIP", "move-2");
    // The carrier must be stored before the move to SHIPPED, which is refused while an order has
    // neither a carrier nor a delivery agent.
    orders.update_fulfillment(token, store, order,
                              {.request_id = "ship-1", .carrier_name = "Bosta"});
    orders.advance_order(token, store, order, "SHIPPED", "move-3");
    // Nothing has been paid, so the full 500 is outstanding and SHIPPED cannot go straight to
    // COMPLETED. The id move-4 is used again below, so a refused move must not use up its request
    // id.
    expect_error<services::MerchantOrderTransitionRejected>(
        [&] { orders.advance_order(token, store, order, "COMPLETED", "move-4"); },
        services::COLLECTION_FIRST);
    // Paying 500 brings the outstanding amount to 0, which opens the way to COMPLETED.
    accounting.update_order_financials(
        token, store, order, {.payment_status = Record("PAID"), .paid_amount = Record(500)});
    const Record done = orders.advance_order(token, store, order, "COMPLETED", "move-4");
    EXPECT_EQ(done["new_status"], "COMPLETED");
    EXPECT_TRUE(done["changed"]);
    // Each real change told the customer once.
    EXPECT_EQ(count("outbound_messages WHERE store_id = ?", {store}), 4);

    const Record summary = accounting.get_summary(token, store);
    // Sales are 2 x 250.0 = 500.0 and the cost of goods is 2 x 90.0 = 180.0, taken from the
    // variant's cost_price.
    EXPECT_EQ(summary["orders"], 1);
    EXPECT_EQ(summary["product_sales"], 500.0);
    EXPECT_EQ(summary["paid_amount"], 500.0);
    EXPECT_EQ(summary["cogs"], 180.0);
    EXPECT_TRUE(summary["expenses"].empty());

    services::InboxManagementService inbox(auth);
    const Record list = inbox.list_conversations(token, store);
    ASSERT_EQ(list["conversations"].size(), 1u);
    EXPECT_TRUE(inbox.take_over(token, store, conversation_id)["human_control"]);
    const Record reply = inbox.send_manual_reply(
        token, store, conversation_id,
        {.message_text = "Thank you, Mona! Enjoy the shirt.", .request_id = "reply-1"});
    EXPECT_TRUE(reply["created"]);
    const Record detail = inbox.get_conversation(token, store, conversation_id);
    // This must be an ASSERT, because calling back() on an empty array is undefined.
    ASSERT_FALSE(detail["messages"].empty());
    EXPECT_EQ(detail["messages"].back()["text"], "Thank you, Mona! Enjoy the shirt.");
}

// A TEST_P body does not run until its suite is instantiated, so this line is what makes the
// journey execute.
QUILVANE_BOTH_BACKENDS(MerchantJourney);

}  // namespace
}  // namespace quilvane::testing
