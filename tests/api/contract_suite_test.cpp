// One contract suite for both merchant clients: the in-process client on a
// fresh SQLite database, and the remote client over HTTPS to a loopback API
// that answers with the in-process client. Both must give the same records and
// the same errors, apart from the differences the contract allows: the reset
// answer, the image file name (remote: empty), session expiry (remote only)
// and an unverified sign-in (remote: a 403 "email_verification_required").
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "app/api/https_transport.hpp"
#include "app/api/in_process_client.hpp"
#include "app/api/remote_client.hpp"
#include "app/auth/account_email_sender.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "app/common/base64.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/fulfillment_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "app/database/merchant_sales_policy_repository.hpp"
#include "app/database/order_creation.hpp"
#include "app/database/orders.hpp"
#include "app/database/unified_inbox_repository.hpp"
#include "tests/database/product_image_samples.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/in_process_api_peer.hpp"

namespace quilvane::api {
namespace {

using testing::InProcessApiPeer;
using testing::SqliteTestDatabase;

// Chooses the client that a World hands out, and serves as the parameter that ContractSuite is run
// with.
enum class Side { Local, Remote };

constexpr const char* kPassword = "Sup3rSecretPass";

// A fresh database with the local schema, one authentication service with a
// fixed code, the in-process client on it and, for the remote side, the
// loopback API over that client with the remote client pointed at it.
class World {
  public:
    // Works from the bottom up: tables first, then the mail sender and the service, then the
    // in-process client, and on the remote side the peer and the client that talks to it. Each
    // step uses what an earlier one made, so a new table set belongs before the service.
    explicit World(Side side) : side_(side) {
        database::init_db();
        database::merchant_account_repository::ensure_merchant_auth_tables();
        database::orders::ensure_order_tables();
        database::accounting_repository::ensure_accounting_tables();
        database::fulfillment_repository::ensure_fulfillment_tables();
        database::unified_inbox_repository::ensure_unified_inbox_tables();
        database::handoff_repository::ensure_handoff_tables();
        database::merchant_sales_policy_repository::ensure_merchant_sales_policy_tables();
        mail_ = std::make_shared<auth::MemoryAccountEmailSender>();
        // Codes count up from 100001, so they have six digits and a test can tell which one is the
        // newest. The wrong codes used below, "000000" and "111111", lie outside the few values
        // that a test draws. The generator captures this World, which therefore has to stay in
        // place while the service can still ask for codes.
        auth_ = std::make_shared<auth::MerchantAuthService>(auth::MerchantAuthOptions{
            .account_email_sender = mail_,
            .code_generator = [this] { return std::to_string(100001 + codes_++); }});
        local_ = std::make_unique<InProcessMerchantApiClient>(auth_);
        if (side == Side::Remote) {
            // The peer answers with the same in-process client, so a remote call ends in the same
            // service, mailbox and database as a local one. That lets the tests prepare data
            // through the repositories on either side.
            peer_ = std::make_unique<InProcessApiPeer>(*local_);
            remote_ = std::make_unique<RemoteMerchantApiClient>(
                nullptr, RemoteClientOptions{.transport = std::make_shared<HttpsJsonTransport>(
                                                 peer_->base_url(), 15, peer_->ca_file())});
        }
    }

    // Without a remote client the in-process one is returned. The cast gives the conditional
    // expression the common base as its type; the two client classes alone would not settle on
    // one.
    MerchantClient& client() { return remote_ ? static_cast<MerchantClient&>(*remote_) : *local_; }
    bool remote() const { return side_ == Side::Remote; }
    // The code of the last e-mail sent.
    std::string last_code() const { return mail_->deliveries.back()["code"].get<std::string>(); }

  private:
    // The order of the fields also governs the teardown, which runs backwards: the remote client
    // goes first, then the peer, then the in-process client that the peer refers to, then the
    // service, and the database after all of them. Moving a field up or down can leave one of them
    // using something already destroyed.
    Side side_;
    SqliteTestDatabase db_;  // configured before the schema calls in the body
    // Atomic so that the generator may be called from a thread other than the test's own without
    // two calls drawing the same number.
    std::atomic<int> codes_{0};
    // Shared with the service, which delivers into it, while last_code() reads its last entry. At
    // least one mail must have been sent before that, because back() on an empty list is
    // undefined.
    std::shared_ptr<auth::MemoryAccountEmailSender> mail_;
    std::shared_ptr<auth::MerchantAuthService> auth_;
    std::unique_ptr<InProcessMerchantApiClient> local_;
    std::unique_ptr<InProcessApiPeer> peer_;
    std::unique_ptr<RemoteMerchantApiClient> remote_;
};

// Only the address and the store name vary, so one world can hold several merchants. No currency
// is sent: the EGP that the tests expect for the store is chosen behind the client.
Record registration(const std::string& email, const std::string& store) {
    return Record{{"full_name", "Layla Haddad"}, {"email", email},       {"phone", "+201001234567"},
                  {"store_name", store},         {"country_code", "EG"}, {"password", kPassword},
                  {"accepted_terms", true}};
}

// The two values that nearly every later call of a test needs: the session token and the id of the
// merchant's own store.
struct SignedIn {
    std::string token;
    std::int64_t store = 0;
};

// Registration yields the store but no session; the token comes from verifying the address. The
// code has to be read after register_merchant, since that call sends the mail, and before any
// other mail replaces it as the last delivery.
SignedIn sign_up(World& world, const std::string& email, const std::string& store) {
    const Record registered = world.client().register_merchant(registration(email, store));
    const auth::AuthenticatedSession session =
        world.client().verify_email(email, world.last_code());
    return {session.token, registered["store"]["id"].get<std::int64_t>()};
}

// A confirmed order of two shirts taken in a Telegram conversation of the store;
// answers the order id and the conversation's session id.
std::pair<std::int64_t, std::string> take_order(std::int64_t store, const Record& variant) {
    // The account and the conversation are written before the order, and all three share the same
    // ids: the session id joins channel, account and customer as telegram:bot-1:cust-7. Through
    // that id the order, the inbox entry and a later handoff belong together. The repositories are
    // called directly, so this works alike for both sides.
    database::channel_account_repository::register_channel_account(store, "telegram", "bot-1",
                                                                   "Shop bot", "bot");
    const std::string session = "telegram:bot-1:cust-7";
    database::conversation_repository::upsert_conversation({.store_id = store,
                                                            .channel = "telegram",
                                                            .channel_account_id = "bot-1",
                                                            .external_customer_id = "cust-7",
                                                            .session_id = session});
    // Ids and SKU are taken from the variant the caller created, while name, color and size are
    // fixed texts. Two pieces at 250.0 make 500.0, and the callers create the variant with 3 or 4
    // in stock. The closing "evt-1" is fixed too, so a second order in the same world would repeat
    // it.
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
        "EGP", "evt-1");
    return {created["order_id"].get<std::int64_t>(), session};
}

// Expects a MerchantApiError of that status, code and message.
void expect_api_error(const std::function<void()>& call, int status, const std::string& code,
                      const std::string& message) {
    // An exception outside the MerchantApiError family is not caught here and fails the whole
    // test. A call that throws nothing is recorded with ADD_FAILURE, which lets the test carry on
    // with its remaining checks.
    try {
        call();
        ADD_FAILURE() << "no error, expected " << code;
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), status) << code;
        EXPECT_EQ(error.code(), code);
        // One side is a std::string, so this compares the texts and not two pointers.
        EXPECT_EQ(error.what(), message);
    }
}

// Expects E with that message; answers whether it was a MerchantSessionExpired.
template <class E>
bool expect_error(const std::function<void()>& call, const std::string& message) {
    // The handler takes E and whatever derives from it, so a caller asking for AuthenticationError
    // also accepts a session expiry, and the returned flag tells the two apart. False is returned
    // as well when nothing was thrown, but by then the failure has been recorded.
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const E& error) {
        EXPECT_EQ(error.what(), message);
        return dynamic_cast<const MerchantSessionExpired*>(&error) != nullptr;
    }
    return false;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own World and its own
// database. That is why tests can expect the first merchant and the first store to have the id 1,
// and why none may rely on data from another.
class ContractSuite : public ::testing::TestWithParam<Side> {
  protected:
    ContractSuite() : world_(GetParam()) {}
    MerchantClient& client() { return world_.client(); }
    bool remote() const { return world_.remote(); }

    World world_;
};

TEST_P(ContractSuite, RegisterVerifyAndSignIn) {
    const Record registered =
        client().register_merchant(registration("layla@example.com", "Layla"));
    EXPECT_EQ(registered["merchant"], Record({{"id", 1}, {"email", "layla@example.com"}}));
    EXPECT_EQ(registered["store"],
              Record({{"id", 1}, {"name", "Layla"}, {"currency", "EGP"}, {"role", "OWNER"}}));
    EXPECT_EQ(registered["verification_required"], true);

    // Before verification: the same sentence, as the account error locally and
    // as the coded 403 from the API.
    const std::string first = std::string(auth::VERIFY_EMAIL_FIRST_MESSAGE);
    if (remote()) {
        expect_api_error([&] { client().login("layla@example.com", kPassword); }, 403,
                         "email_verification_required", first);
    } else {
        expect_error<auth::EmailVerificationRequired>(
            [&] { client().login("layla@example.com", kPassword); }, first);
    }
    // The attempt with a wrong code must not spoil the registration: the resend and the
    // verification that follow still have to succeed.
    expect_error<auth::AuthenticationError>(
        [&] { client().verify_email("layla@example.com", "000000"); },
        std::string(auth::VERIFICATION_CODE_INVALID_MESSAGE));
    EXPECT_EQ(client().resend_email_verification("layla@example.com"),
              Record({{"accepted", true}, {"delivery_accepted", true}}));

    // The code is read after the resend, so the verification uses the newest mail and not the one
    // from the registration.
    const auth::AuthenticatedSession verified =
        client().verify_email("layla@example.com", world_.last_code());
    EXPECT_FALSE(verified.token.empty());
    EXPECT_EQ(verified.merchant, Record({{"id", 1}, {"email", "layla@example.com"}}));
    ASSERT_EQ(verified.stores.size(), 1u);
    EXPECT_EQ(verified.stores[0]["id"], 1);

    expect_error<auth::AuthenticationError>(
        [&] { client().login("layla@example.com", "wrong password!"); },
        std::string(auth::SIGN_IN_FAILED_MESSAGE));
    // The arguments are passed as records here and as plain strings above, and both forms have to
    // work. Signing in again gives the same merchant and stores but a new token, so a session is
    // opened per sign-in and not reused.
    const auth::AuthenticatedSession session =
        client().login(Record("layla@example.com"), Record(kPassword), Record(true));
    EXPECT_EQ(session.merchant, verified.merchant);
    EXPECT_EQ(session.stores, verified.stores);
    EXPECT_NE(session.token, verified.token);
}

TEST_P(ContractSuite, SessionStoresAndSignOut) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    const Record snapshot = client().get_session(me.token);
    EXPECT_EQ(snapshot["merchant"],
              Record({{"id", 1}, {"email", "layla@example.com"}, {"platform_owner", false}}));
    EXPECT_EQ(client().list_stores(me.token), snapshot["stores"]);

    // The store id is given as text here and as a number in authorize_store below; both must reach
    // the same store. The summary has country_code, which the answer to the registration does not
    // carry, and the authorization repeats the merchant part of the session unchanged.
    const Record summary = client().get_store_summary(me.token, "1");
    EXPECT_EQ(summary, Record({{"id", 1},
                               {"name", "Layla"},
                               {"currency", "EGP"},
                               {"role", "OWNER"},
                               {"country_code", "EG"}}));
    EXPECT_EQ(client().authorize_store(me.token, 1),
              Record({{"merchant", snapshot["merchant"]}, {"store", summary}}));

    // The second merchant supplies a store that does exist but belongs to someone else. The
    // refusals below are therefore about access and not about an unknown id, and the stores,
    // orders and policy calls must all word them alike.
    const SignedIn other = sign_up(world_, "omar@example.com", "Omar");
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client().get_store_summary(me.token, other.store); },
             [&] { client().list_orders(me.token, other.store); },
             [&] { client().get_sales_policy(me.token, other.store); }}) {
        expect_error<auth::AuthorizationError>(call,
                                               std::string(auth::STORE_NOT_AUTHORIZED_MESSAGE));
    }

    // From here on the same token has to be refused. The three calls come from separate areas,
    // session, products and inbox, so each of them must check the session for itself and not rely
    // on an earlier call.
    EXPECT_TRUE(client().logout(me.token));
    // Only the remote client reports the rejected token as a session expiry.
    const std::string invalid(auth::SESSION_INVALID_MESSAGE);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client().get_session(me.token); },
             [&] { client().list_product_variants(me.token, me.store); },
             [&] { client().list_conversations(me.token, me.store); }}) {
        EXPECT_EQ(expect_error<auth::AuthenticationError>(call, invalid), remote());
    }
}

TEST_P(ContractSuite, ForgottenPasswordIsReset) {
    sign_up(world_, "layla@example.com", "Layla");
    EXPECT_EQ(client().forgot_password("layla@example.com"),
              Record({{"accepted", true}, {"delivery_accepted", true}}));
    // A wrong code must change nothing: the right one still has to work in the next call, so a
    // single failed attempt does not use it up.
    expect_error<auth::AuthenticationError>(
        [&] { client().reset_password("layla@example.com", "111111", "An0ther long pass"); },
        std::string(auth::RESET_CODE_INVALID_MESSAGE));
    const Record reset =
        client().reset_password("layla@example.com", world_.last_code(), "An0ther long pass");
    // Callers use nothing of it; the API's answer is its own object.
    EXPECT_EQ(reset,
              remote() ? Record({{InProcessApiPeer::RESET_ANSWER_MEMBER, true}}) : Record(true));
    // The answers above say little about the effect, so the proof of the reset is that the new
    // password signs in.
    EXPECT_NO_THROW(client().login("layla@example.com", "An0ther long pass"));
}

TEST_P(ContractSuite, ProductsAndPhotos) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    const Record fields{{"name", "Linen Shirt"}, {"price", 250.0}, {"color", "White"},
                        {"size", "M"},           {"stock", 4},     {"cost_price", 90.0}};
    const Record created = client().create_product_variant(me.token, me.store, "p-1", fields);
    EXPECT_EQ(created["product_name"], "Linen Shirt");
    EXPECT_EQ(created["base_price"], 250.0);
    EXPECT_EQ(created["stock"], 4);
    // Repeating request id "p-1" with the same fields answers the first result, and the list
    // further down must still hold a single variant. The same id with other fields, price 1.0 in
    // place of 250.0, is a conflict and not an update.
    EXPECT_EQ(client().create_product_variant(me.token, me.store, "p-1", fields), created);
    expect_api_error(
        [&] {
            Record other = fields;
            other["price"] = 1.0;
            client().create_product_variant(me.token, me.store, "p-1", other);
        },
        400, "idempotency_conflict", "This product request conflicts with an earlier request.");

    const Record variant_id = created["variant_id"];
    EXPECT_EQ(client().get_product_variant(me.token, me.store, variant_id), created);
    const Record list = client().list_product_variants(me.token, me.store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["variant_id"], variant_id);
    // The update sends the complete set of fields with only the stock moved from 4 to 7, and it
    // needs a request id of its own, because "p-1" already stands for the creation.
    Record changed = fields;
    changed["stock"] = 7;
    const Record updated =
        client().update_product_variant(me.token, me.store, variant_id, "p-2", changed);
    EXPECT_EQ(updated["stock"], 7);
    EXPECT_EQ(updated["color"], "White");
    // The database is new and holds one variant, so 999 is an id that nothing has.
    expect_api_error([&] { client().get_product_variant(me.token, me.store, 999); }, 404,
                     "product_not_found", "Product variant is not available.");

    const Record product_id = created["product_id"];
    // The raw bytes are kept so that the download can be compared with them. The upload carries
    // them as base64 inside a record, while the content call gives back the bytes themselves.
    const std::string png = testing::sample_png('a');
    const Record images = client().add_product_image(me.token, me.store, product_id,
                                                     Record{{"filename", "shirt.png"},
                                                            {"content_type", "image/png"},
                                                            {"data_base64", base64_encode(png)},
                                                            {"is_primary", true}});
    // Stops the test here when the list is not of length one, since the lines below read its first
    // entry.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["is_primary"], true);
    EXPECT_EQ(client().list_product_images(me.token, me.store, product_id), images);
    const ImageContent content =
        client().get_product_image_content(me.token, me.store, product_id, images[0]["id"]);
    EXPECT_EQ(content.data, png);
    EXPECT_EQ(content.content_type, "image/png");
    // The remote client never learns the file name.
    EXPECT_EQ(content.filename.empty(), remote());
    // Deleting the product takes its variant along, so the store's list must be empty although no
    // variant was deleted by itself.
    EXPECT_TRUE(client().delete_product(me.token, me.store, product_id));
    EXPECT_TRUE(client().list_product_variants(me.token, me.store).empty());
}

TEST_P(ContractSuite, OrdersMoveAndAccountingFollows) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    const Record variant = client().create_product_variant(
        me.token, me.store, "p-1",
        Record{{"name", "Linen Shirt"}, {"price", 250.0}, {"stock", 4}, {"cost_price", 90.0}});
    // Only the order id is needed; the session id in the second half of the pair matters to the
    // inbox test.
    const std::int64_t order = take_order(me.store, variant).first;

    const Record orders = client().list_orders(me.token, me.store);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["id"], order);
    const Record detail = client().get_order(me.token, me.store, order);
    EXPECT_EQ(detail["status"], "CONFIRMED");
    expect_api_error([&] { client().get_order(me.token, me.store, 999); }, 404, "order_not_found",
                     "Order is not available.");

    // A confirmed order may move to PREPARING. Going from there straight to COMPLETED leaves out
    // steps in between and has to be refused, even though the request id is new. For that refusal
    // only status and code are pinned; its message is left open.
    const Record moved = client().advance_order(me.token, me.store, order, "PREPARING", "move-1");
    EXPECT_EQ(moved["new_status"], "PREPARING");
    EXPECT_EQ(moved["changed"], true);
    try {
        client().advance_order(me.token, me.store, order, "COMPLETED", "move-2");
        ADD_FAILURE() << "a skipped step was accepted";
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 400);
        EXPECT_EQ(error.code(), "invalid_order_transition");
    }

    // The expense names its own day and carries its request id inside the record, unlike the
    // product calls, which take the request id as an argument.
    const Record expense = client().add_expense(me.token, me.store,
                                                Record{{"category", "Rent"},
                                                       {"amount", 120},
                                                       {"occurred_on", "2026-01-05"},
                                                       {"request_id", "exp-1"}});
    EXPECT_EQ(expense["category"], "Rent");
    EXPECT_EQ(expense["amount"], 120.0);
    // The one order counts in the accounting while it is still being prepared, and the check
    // further down shows that it is unpaid at that point.
    const Record accounting = client().get_accounting(me.token, me.store);
    EXPECT_EQ(accounting["orders"], 1);
    ASSERT_EQ(accounting["expenses"].size(), 1u);
    EXPECT_TRUE(client().delete_expense(me.token, me.store, expense["id"]));
    EXPECT_EQ(client().get_order_financials(me.token, me.store, order)["payment_status"], "UNPAID");

    // The update is built from the stored profile: the listed names are copied as far as the
    // profile has them, then invoice_name alone is changed. The contains test is needed because
    // before is const, and indexing a const record with an absent key is not allowed. Afterwards
    // store_name must be untouched and a fresh read must equal the answer to the update.
    Record profile_fields = Record::object();
    const Record before = client().get_store_profile(me.token, me.store);
    for (const char* name : {"store_name", "invoice_name", "phone", "email", "address",
                             "tax_number", "invoice_prefix", "currency"}) {
        if (before.contains(name)) profile_fields[name] = before[name];
    }
    profile_fields["invoice_name"] = "Layla Ltd";
    const Record profile = client().update_store_profile(me.token, me.store, profile_fields);
    EXPECT_EQ(profile["invoice_name"], "Layla Ltd");
    EXPECT_EQ(profile["store_name"], "Layla");
    EXPECT_EQ(client().get_store_profile(me.token, me.store), profile);

    // The refused step left the order in PREPARING, and cancelling is still possible from there.
    const Record cancelled = client().cancel_order(me.token, me.store, order, "cancel-1");
    EXPECT_EQ(cancelled["new_status"], "CANCELLED");
}

TEST_P(ContractSuite, InboxAndHandoffs) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    const Record variant = client().create_product_variant(
        me.token, me.store, "p-1", Record{{"name", "Linen Shirt"}, {"price", 250.0}, {"stock", 3}});
    const std::string session = take_order(me.store, variant).second;

    // No filter is given, so page 1 and limit 100 are the values the service fills in. The single
    // conversation is the one that take_order stored.
    const Record page = client().list_conversations(me.token, me.store);
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["limit"], 100);
    EXPECT_EQ(page["has_more"], false);
    ASSERT_EQ(page["conversations"].size(), 1u);
    const Record conversation = page["conversations"][0]["conversation_id"];
    // A search without a match is no error; it answers the same kind of page with an empty list.
    EXPECT_TRUE(
        client()
            .list_conversations(me.token, me.store, Record{{"search", "nobody"}})["conversations"]
            .empty());

    // The three steps follow the course of a real conversation: a person takes control, replies
    // while holding it, then hands it back. The flag human_control is read from the answers of the
    // first and the last step.
    EXPECT_EQ(client().take_over_conversation(me.token, me.store, conversation)["human_control"],
              true);
    const Record reply =
        client().send_manual_reply(me.token, me.store, conversation, "Thank you, Mona!", "reply-1");
    EXPECT_EQ(reply["created"], true);
    const Record thread = client().get_conversation(me.token, me.store, conversation);
    // An empty list would make back() undefined, so the test stops here in that case. The manual
    // reply was written last and therefore has to be the last message.
    ASSERT_FALSE(thread["messages"].empty());
    EXPECT_EQ(thread["messages"].back()["text"], "Thank you, Mona!");
    EXPECT_EQ(
        client().release_conversation_to_ai(me.token, me.store, conversation)["human_control"],
        false);
    expect_api_error([&] { client().get_conversation(me.token, me.store, 999); }, 404,
                     "conversation_not_found", "Conversation is not available.");

    // The handoff is placed through the repository, with the session id of the existing
    // conversation, so that the client has an open one to work on.
    const std::int64_t handoff = database::handoff_repository::upsert_open_handoff(
        me.store, session, "wants a human", "Can I talk to someone?", "Mona");
    const Record handoffs = client().list_handoffs(me.token, me.store);
    EXPECT_EQ(handoffs["page"], 1);
    EXPECT_TRUE(handoffs.contains("metrics"));
    ASSERT_EQ(handoffs["handoffs"].size(), 1u);
    EXPECT_EQ(client().get_handoff(me.token, me.store, handoff)["handoff_id"], handoff);
    EXPECT_TRUE(client().resolve_handoff(me.token, me.store, handoff, "resolve-1").is_object());
    // The default list shows open handoffs, so the resolved one must be gone from it.
    EXPECT_TRUE(client().list_handoffs(me.token, me.store)["handoffs"].empty());
    expect_api_error([&] { client().get_handoff(me.token, me.store, 999); }, 404,
                     "handoff_not_found", "Handoff is not available.");
}

TEST_P(ContractSuite, SalesPolicyVersions) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    // A store that has saved no policy reports version 0, and a save names the version it started
    // from. The first save starts from 0 and makes version 1. The second one names 0 again and is
    // refused; its new request id "save-0002" keeps it from being taken as a repeat of the first.
    EXPECT_EQ(client().get_sales_policy(me.token, me.store)["version"], 0);
    const Record document{{"delivery", {{"fee_amount", 25}, {"fee_currency", "EGP"}}}};
    const Record saved = client().update_sales_policy(me.token, me.store, document, 0, "save-0001");
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["changed"], true);
    EXPECT_EQ(saved["policy"]["delivery"]["fee_amount"], 25.0);
    expect_api_error(
        [&] { client().update_sales_policy(me.token, me.store, document, 0, "save-0002"); }, 409,
        "policy_version_conflict", "This policy changed elsewhere. Reload it before saving again.");
}

TEST_P(ContractSuite, UsageChannelsAndPlatformAdministration) {
    const SignedIn me = sign_up(world_, "layla@example.com", "Layla");
    EXPECT_TRUE(client().get_usage(me.token, me.store).is_object());
    // The asked currency must come back as the display currency; the call above it asks for none
    // and only has to answer an object.
    EXPECT_EQ(client().get_usage(me.token, me.store, "EGP")["display_currency"], "EGP");
    EXPECT_TRUE(client().list_channels(me.token, me.store).is_array());

    const std::string unavailable = "Secure connection setup is not available yet.";
    // Connecting with a bot token and starting a browser connection are separate calls, yet in
    // this setup both are refused with the same status, code and sentence.
    expect_api_error([&] { client().connect_telegram(me.token, me.store, "123:abc", "tg-1"); }, 409,
                     "channel_connect_unavailable", unavailable);
    expect_api_error(
        [&] {
            client().begin_channel_connection(me.token, me.store, "facebook",
                                              "https://localhost/callback");
        },
        409, "channel_connect_unavailable", unavailable);

    // Local mode has no platform administration: both clients report it unreachable.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { client().get_platform_stores(me.token); },
             [&] { client().get_ai_credential_status(me.token); },
             [&] { client().verify_merchant_notification_bot(me.token); },
             [&] { client().set_platform_merchant_active(me.token, 1, false, "x"); }}) {
        // The handler names the derived kind, so an ordinary coded error from the service would
        // escape and fail the test. Status 0 and the code are the fixed values of
        // MerchantApiUnavailable, and the remote client has to report them too, although its API
        // was reached.
        try {
            call();
            ADD_FAILURE() << "platform administration answered";
        } catch (const MerchantApiUnavailable& error) {
            EXPECT_EQ(error.status_code(), 0);
            EXPECT_EQ(error.code(), "transport_unavailable");
        }
    }
}

// Runs each TEST_P once per side. The function at the end supplies the suffix of the test name,
// such as Clients/ContractSuite.InboxAndHandoffs/Remote; GoogleTest requires these suffixes to be
// unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Clients, ContractSuite, ::testing::Values(Side::Local, Side::Remote),
                         [](const ::testing::TestParamInfo<Side>& info) {
                             return info.param == Side::Local ? "Local" : "Remote";
                         });

// Times, generated SKUs and account references differ between two runs; everything else must match.
Record without_times(Record value) {
    // Both patterns are static, so they are compiled once and not for each nested value. The first
    // covers generated SKUs and account references.
    static const std::regex generated(R"(AUTO-[0-9A-F]+|account_[0-9a-f]{32})");
    static const std::regex iso(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}.*)");
    // Objects and arrays are walked value by value, and keys are kept as they are. regex_match
    // wants the entire text to fit: "2026-01-05T10:20:30Z" becomes "<time>", while the bare date
    // "2026-01-05" and a sentence with a time in its middle stay and are compared. Replacing with
    // a marker instead of removing keeps a value that is present on one side only visible as a
    // difference.
    if (value.is_object() || value.is_array()) {
        for (auto& item : value) item = without_times(std::move(item));
    } else if (value.is_string() && std::regex_match(value.get<std::string>(), iso)) {
        value = "<time>";
    } else if (value.is_string() && std::regex_match(value.get<std::string>(), generated)) {
        value = "<generated>";
    }
    return value;
}

// The main road on one client, every answer collected in call order.
Record main_road(Side side) {
    // Each run has a World of its own, so ids are handed out from the start again. The calls below
    // can therefore use 1 for the store and for the conversation, and both runs must make the same
    // calls in the same order.
    World world(side);
    MerchantClient& c = world.client();
    Record log = Record::array();
    log.push_back(c.register_merchant(registration("layla@example.com", "Layla")));
    const auth::AuthenticatedSession session =
        c.verify_email("layla@example.com", world.last_code());
    // The token is left out of the log because it differs with every sign-in and without_times()
    // does not replace it.
    log.push_back(Record{{"merchant", session.merchant}, {"stores", session.stores}});
    // Refers into session, which lives until the function returns.
    const std::string& t = session.token;
    log.push_back(c.get_session(t));
    log.push_back(c.authorize_store(t, 1));
    const Record variant = c.create_product_variant(
        t, 1, "p-1", Record{{"name", "Linen Shirt"}, {"price", 250.0}, {"stock", 4}});
    log.push_back(variant);
    // The braces matter in the nested list: the outer pair holds the items, the next one forms a
    // single item, and the inner pairs are its members. This saves a second product, so the
    // catalog route is compared next to the one for single variants.
    log.push_back(c.save_product_catalog(
        t, 1, "cat-1",
        Record{{"name", "Scarf"},
               {"price", 80.0},
               {"variants", Record::array({{{"color", "Red"}, {"stock", 2}}})}}));
    // The order takes the first variant and stores the conversation that the inbox calls further
    // down read.
    const std::int64_t order = take_order(1, variant).first;
    log.push_back(c.list_orders(t, 1));
    log.push_back(c.get_order(t, 1, order));
    log.push_back(c.advance_order(t, 1, order, "PREPARING", "move-1"));
    // Of the customer details only the address changes, from number 12 to 14; name and phone
    // repeat what the order already has.
    log.push_back(c.update_order_customer_details(t, 1, order,
                                                  Record{{"customer_name", "Mona"},
                                                         {"phone", "0100 000 0000"},
                                                         {"address", "14 Nile Street, Cairo"},
                                                         {"request_id", "cd-1"}}));
    // The explicit null checks that both clients treat it alike, which an absent member would not
    // show.
    const Record agent = c.create_delivery_agent(
        t, 1, Record{{"name", "Karim"}, {"phone", "0100 111 2222"}, {"email", nullptr}});
    log.push_back(agent);
    // The agent is switched off before the lists are read, and the list is asked for both with and
    // without the extra argument, so the treatment of an inactive agent is compared as well.
    log.push_back(c.set_delivery_agent_active(t, 1, agent["id"], false));
    log.push_back(c.list_delivery_agents(t, 1));
    log.push_back(c.list_delivery_agents(t, 1, true));
    // File name and is_primary are missing here, unlike in the photo test, so the values filled in
    // for them must agree on both sides.
    log.push_back(
        c.add_product_image(t, 1, variant["product_id"],
                            Record{{"content_type", "image/png"},
                                   {"data_base64", base64_encode(testing::sample_png('b'))}}));
    log.push_back(c.list_store_product_images(t, 1));
    log.push_back(c.add_expense(
        t, 1, Record{{"category", "Rent"}, {"amount", 120}, {"request_id", "exp-1"}}));
    log.push_back(c.get_accounting(t, 1));
    log.push_back(c.get_order_financials(t, 1, order));
    log.push_back(c.get_order_costs(t, 1, order));
    log.push_back(c.get_store_profile(t, 1));
    log.push_back(c.list_conversations(t, 1));
    // The filter mixes text, a boolean and numbers. In process they arrive as they are, whereas
    // the remote client has to carry them through an HTTP request without changing what they
    // select.
    log.push_back(c.list_conversations(t, 1,
                                       Record{{"search", "cust"},
                                              {"channel", "telegram"},
                                              {"include_archived", true},
                                              {"page", 1},
                                              {"limit", 10}}));
    log.push_back(c.get_conversation(t, 1, 1, Record{{"message_limit", 5}}));
    // Uses the session id that take_order built, so the handoff belongs to the stored
    // conversation. It has to be written before list_handoffs, or the two empty lists would prove
    // little.
    database::handoff_repository::upsert_open_handoff(1, "telegram:bot-1:cust-7", "human",
                                                      "Can I talk to someone?");
    log.push_back(c.list_handoffs(t, 1, Record{{"page", 1}, {"limit", 5}}));
    log.push_back(c.list_sales_sources(t, 1));
    log.push_back(c.list_sales_sources(t, 1, Record{{"active", true}, {"mapped", false}}));
    log.push_back(c.list_sales_source_accounts(t, 1));
    log.push_back(c.list_sales_source_products(t, 1));
    log.push_back(c.get_sales_policy(t, 1));
    // An empty policy saved on version 0, which is right because this store has saved none before.
    log.push_back(c.update_sales_policy(t, 1, Record::object(), 0, "save-0001"));
    log.push_back(c.get_usage(t, 1));
    log.push_back(c.list_channels(t, 1));
    // The log is cleaned in a single pass at the end, so a call added above needs no care for
    // times of its own.
    return without_times(std::move(log));
}

TEST(ContractSuiteBothClients, MainRoadAnswersTheSameRecords) {
    const Record local = main_road(Side::Local);
    const Record remote = main_road(Side::Remote);
    // Without equal lengths the loop could read past the end of the remote log, so the test stops
    // here. Comparing entry by entry names the call that differs instead of printing both logs
    // whole.
    ASSERT_EQ(local.size(), remote.size());
    for (std::size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(local[i], remote[i]) << "answer " << i;
    }
}

// Every operation that takes a token, with a token no session has: each one
// must reach the service through the loopback API and fail there exactly as
// it fails in process (a route the API lacks would answer "route_not_found").
using Operation = std::function<void(MerchantClient&, MerchantClient::Token)>;

const std::vector<std::pair<const char*, Operation>>& token_operations() {
    using C = MerchantClient;
    using T = MerchantClient::Token;
    // Captured by copy in the lambdas below. The table is static and outlives this local record,
    // so a capture by reference would dangle after the first call has returned.
    const Record f = Record::object();
    // Built once at the first call and then shared by both sides, which therefore run the same
    // operations in the same order. Each row pairs a name, used in the report, with a call whose
    // other arguments are small sample values. A new operation that takes a token needs a row here
    // and a higher count in the test at the end.
    static const std::vector<std::pair<const char*, Operation>> table{
        {"get_session", [](C& c, T t) { c.get_session(t); }},
        {"list_stores", [](C& c, T t) { c.list_stores(t); }},
        {"authorize_store", [](C& c, T t) { c.authorize_store(t, 1); }},
        {"get_store_summary", [](C& c, T t) { c.get_store_summary(t, 1); }},
        {"get_usage", [](C& c, T t) { c.get_usage(t, 1, "EGP"); }},
        {"set_billing_currency", [](C& c, T t) { c.set_billing_currency(t, 1, "EGP"); }},
        {"get_platform_usage", [](C& c, T t) { c.get_platform_usage(t); }},
        {"get_platform_billing", [](C& c, T t) { c.get_platform_billing(t); }},
        {"set_platform_store_discount",
         [](C& c, T t) { c.set_platform_store_discount(t, 1, 10.0, 30, "disc-0001"); }},
        {"get_platform_stores", [](C& c, T t) { c.get_platform_stores(t); }},
        {"set_platform_store_active",
         [](C& c, T t) { c.set_platform_store_active(t, 1, false, "r-1"); }},
        {"get_platform_merchants", [](C& c, T t) { c.get_platform_merchants(t); }},
        {"set_platform_merchant_active",
         [](C& c, T t) { c.set_platform_merchant_active(t, 1, false, "r-1"); }},
        {"reset_platform_merchant_password",
         [](C& c, T t) { c.reset_platform_merchant_password(t, 1, "pw", "r-1"); }},
        {"get_ai_credential_status", [](C& c, T t) { c.get_ai_credential_status(t); }},
        {"save_ai_credential", [](C& c, T t) { c.save_ai_credential(t, "k", "r-1"); }},
        {"verify_ai_credential", [](C& c, T t) { c.verify_ai_credential(t); }},
        {"delete_ai_credential", [](C& c, T t) { c.delete_ai_credential(t); }},
        {"get_merchant_notification_bot_status",
         [](C& c, T t) { c.get_merchant_notification_bot_status(t); }},
        {"save_merchant_notification_bot",
         [](C& c, T t) { c.save_merchant_notification_bot(t, "b", "r-1"); }},
        {"verify_merchant_notification_bot",
         [](C& c, T t) { c.verify_merchant_notification_bot(t); }},
        {"delete_merchant_notification_bot",
         [](C& c, T t) { c.delete_merchant_notification_bot(t); }},
        {"get_account_email_credential_status",
         [](C& c, T t) { c.get_account_email_credential_status(t); }},
        {"save_account_email_credential",
         [](C& c, T t) { c.save_account_email_credential(t, "p", "r-1"); }},
        {"verify_account_email_credential",
         [](C& c, T t) { c.verify_account_email_credential(t); }},
        {"delete_account_email_credential",
         [](C& c, T t) { c.delete_account_email_credential(t); }},
        {"list_product_variants", [](C& c, T t) { c.list_product_variants(t, 1); }},
        {"delete_product", [](C& c, T t) { c.delete_product(t, 1, 1); }},
        {"list_product_images", [](C& c, T t) { c.list_product_images(t, 1, 1); }},
        {"list_store_product_images", [](C& c, T t) { c.list_store_product_images(t, 1); }},
        {"get_product_image_content", [](C& c, T t) { c.get_product_image_content(t, 1, 1, 1); }},
        {"add_product_image", [f](C& c, T t) { c.add_product_image(t, 1, 1, f); }},
        {"delete_product_image", [](C& c, T t) { c.delete_product_image(t, 1, 1, 1); }},
        {"update_product_image", [f](C& c, T t) { c.update_product_image(t, 1, 1, 1, f); }},
        {"get_product_variant", [](C& c, T t) { c.get_product_variant(t, 1, 1); }},
        {"create_product_variant", [f](C& c, T t) { c.create_product_variant(t, 1, "r-1", f); }},
        {"update_product_variant", [f](C& c, T t) { c.update_product_variant(t, 1, 1, "r-1", f); }},
        {"save_product_catalog", [f](C& c, T t) { c.save_product_catalog(t, 1, "r-1", f); }},
        {"list_orders", [](C& c, T t) { c.list_orders(t, 1); }},
        {"get_order", [](C& c, T t) { c.get_order(t, 1, 1); }},
        {"update_order_customer_details",
         [f](C& c, T t) { c.update_order_customer_details(t, 1, 1, f); }},
        {"advance_order", [](C& c, T t) { c.advance_order(t, 1, 1, "PREPARING", "r-1"); }},
        {"cancel_order", [](C& c, T t) { c.cancel_order(t, 1, 1, "r-1"); }},
        {"list_delivery_agents", [](C& c, T t) { c.list_delivery_agents(t, 1, true); }},
        {"create_delivery_agent", [f](C& c, T t) { c.create_delivery_agent(t, 1, f); }},
        {"set_delivery_agent_active",
         [](C& c, T t) { c.set_delivery_agent_active(t, 1, 1, false); }},
        {"update_order_fulfillment", [f](C& c, T t) { c.update_order_fulfillment(t, 1, 1, f); }},
        {"notify_order_customer", [](C& c, T t) { c.notify_order_customer(t, 1, 1, "r-1"); }},
        {"create_merchant_notification_invite",
         [](C& c, T t) { c.create_merchant_notification_invite(t, 1); }},
        {"list_merchant_notification_destinations",
         [](C& c, T t) { c.list_merchant_notification_destinations(t, 1); }},
        {"deactivate_merchant_notification_destination",
         [](C& c, T t) { c.deactivate_merchant_notification_destination(t, 1, 1); }},
        {"get_store_profile", [](C& c, T t) { c.get_store_profile(t, 1); }},
        {"update_store_profile", [f](C& c, T t) { c.update_store_profile(t, 1, f); }},
        {"save_store_logo", [f](C& c, T t) { c.save_store_logo(t, 1, f); }},
        {"get_store_logo_content", [](C& c, T t) { c.get_store_logo_content(t, 1); }},
        {"get_accounting", [](C& c, T t) { c.get_accounting(t, 1); }},
        {"set_product_costs", [](C& c, T t) { c.set_product_costs(t, 1, Record::array()); }},
        {"add_expense", [f](C& c, T t) { c.add_expense(t, 1, f); }},
        {"delete_expense", [](C& c, T t) { c.delete_expense(t, 1, 1); }},
        {"get_order_financials", [](C& c, T t) { c.get_order_financials(t, 1, 1); }},
        {"update_order_financials", [f](C& c, T t) { c.update_order_financials(t, 1, 1, f); }},
        {"get_order_costs", [](C& c, T t) { c.get_order_costs(t, 1, 1); }},
        {"correct_order_costs", [f](C& c, T t) { c.correct_order_costs(t, 1, 1, f); }},
        {"create_order_return", [f](C& c, T t) { c.create_order_return(t, 1, 1, f); }},
        {"get_order_invoice", [](C& c, T t) { c.get_order_invoice(t, 1, 1); }},
        {"list_conversations", [](C& c, T t) { c.list_conversations(t, 1); }},
        {"get_conversation", [](C& c, T t) { c.get_conversation(t, 1, 1); }},
        {"take_over_conversation", [](C& c, T t) { c.take_over_conversation(t, 1, 1); }},
        {"release_conversation_to_ai", [](C& c, T t) { c.release_conversation_to_ai(t, 1, 1); }},
        {"send_manual_reply", [](C& c, T t) { c.send_manual_reply(t, 1, 1, "Hi", "r-1"); }},
        {"list_handoffs", [](C& c, T t) { c.list_handoffs(t, 1); }},
        {"get_handoff", [](C& c, T t) { c.get_handoff(t, 1, 1); }},
        {"resolve_handoff", [](C& c, T t) { c.resolve_handoff(t, 1, 1, "r-1"); }},
        {"list_sales_sources", [](C& c, T t) { c.list_sales_sources(t, 1); }},
        {"get_sales_source", [](C& c, T t) { c.get_sales_source(t, 1, 1); }},
        {"list_sales_source_accounts", [](C& c, T t) { c.list_sales_source_accounts(t, 1); }},
        {"list_sales_source_products", [](C& c, T t) { c.list_sales_source_products(t, 1); }},
        {"register_sales_source", [f](C& c, T t) { c.register_sales_source(t, 1, f); }},
        {"set_sales_source_active",
         [](C& c, T t) { c.set_sales_source_active(t, 1, 1, true, "r-1"); }},
        {"replace_sales_source_products",
         [](C& c, T t) { c.replace_sales_source_products(t, 1, 1, Record::array({1}), "r-1"); }},
        {"add_sales_source_product",
         [](C& c, T t) { c.add_sales_source_product(t, 1, 1, 1, "r-1"); }},
        {"remove_sales_source_product",
         [](C& c, T t) { c.remove_sales_source_product(t, 1, 1, 1, "r-1"); }},
        {"list_channels", [](C& c, T t) { c.list_channels(t, 1); }},
        {"get_channel_connection", [](C& c, T t) { c.get_channel_connection(t, 1, "telegram"); }},
        {"begin_channel_connection",
         [](C& c, T t) { c.begin_channel_connection(t, 1, "facebook", "https://localhost/cb"); }},
        {"connect_telegram", [](C& c, T t) { c.connect_telegram(t, 1, "123:abc", "r-1"); }},
        {"disconnect_channel", [](C& c, T t) { c.disconnect_channel(t, 1, "telegram", "r-1"); }},
        {"get_sales_policy", [](C& c, T t) { c.get_sales_policy(t, 1); }},
        {"update_sales_policy",
         [](C& c, T t) { c.update_sales_policy(t, 1, Record::object(), 0, "save-0001"); }},
    };
    return table;
}

// The failure of one call, as text: a session refusal counts as the account
// error it is a kind of, since only the remote client reports it as expiry.
std::string outcome(const Operation& operation, MerchantClient& client, std::string_view token) {
    // The order of the handlers matters. MerchantApiUnavailable derives from MerchantApiError, so
    // it has to come first or it would be reported as an ordinary "api 0" failure. The general
    // Error handler comes last and takes what the others leave, with the kind's name in front. An
    // unknown route would read as "api 404 route_not_found" followed by its message, if the API
    // answers it with that status.
    try {
        operation(client, token);
        // Returned as text and not recorded as a failure here, so that the test itself can search
        // for it.
        return "answered";
    } catch (const MerchantApiUnavailable& error) {
        return std::string("unavailable ") + error.what();
    } catch (const MerchantApiError& error) {
        return "api " + std::to_string(error.status_code()) + " " + error.code() + " " +
               error.what();
    } catch (const auth::AuthenticationError& error) {
        return std::string("authentication ") + error.what();
    } catch (const auth::AuthorizationError& error) {
        return std::string("authorization ") + error.what();
    } catch (const Error& error) {
        return std::string(error.kind_name()) + " " + error.what();
    }
}

// One World serves all operations of a side. Each line starts with the operation's name, so a
// difference between the two lists tells which call it came from.
std::vector<std::string> outcomes(Side side, std::string_view token) {
    World world(side);
    std::vector<std::string> all;
    for (const auto& [name, operation] : token_operations()) {
        all.push_back(std::string(name) + ": " + outcome(operation, world.client(), token));
    }
    return all;
}

TEST(ContractSuiteBothClients, EveryOperationFailsAlikeForAnUnknownSession) {
    // 96 operations less the six account ones and logout, whose remote answer
    // is true for any success.
    ASSERT_EQ(token_operations().size(), 89u);
    // The sides run one after the other, each in its own World, and neither world holds an
    // account. Any text would do as the token, since no session has been opened.
    const std::vector<std::string> local = outcomes(Side::Local, "no-such-session");
    const std::vector<std::string> remote = outcomes(Side::Remote, "no-such-session");
    ASSERT_EQ(local.size(), remote.size());
    for (std::size_t i = 0; i < local.size(); ++i) {
        // Equality alone would also hold if both sides answered, or if both failed for a wrong
        // reason. The two searches rule this out: the remote failure must not be a missing route,
        // and the local call must not have succeeded. With equal lines, each search speaks for
        // both sides.
        EXPECT_EQ(local[i], remote[i]);
        EXPECT_EQ(remote[i].find("route_not_found"), std::string::npos) << remote[i];
        EXPECT_EQ(local[i].find("answered"), std::string::npos) << local[i];
    }
}

}  // namespace
}  // namespace quilvane::api
