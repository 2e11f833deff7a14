// The payload digest that each request-id operation stores is the SHA-256 of
// its canonical text, written out here by hand: sorted keys, compact
// separators and the escaping the operation uses (catalogue and sales-source
// digests keep non-ASCII text as itself, the disconnect digest escapes it).
// A digest that drifts from this text would turn every stored request id
// into a conflict after an upgrade.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/common/digest.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/product_repository.hpp"
#include "tests/database/channel_repository_fixture.hpp"

namespace quilvane::database {
namespace {

namespace accounts = channel_account_repository;
namespace connections = channel_connection_repository;
namespace products = product_repository;
namespace sources = channel_source_repository;
using quilvane::testing::ChannelTest;

// Supplies the ids that the hand-written texts cannot know in advance. Two stand-alone products
// and one source exist before the pins run, while the variant's id is only known once the first
// pin has created it.
class RequestDigests : public ChannelTest {
  protected:
    void SetUp() override {
        ChannelTest::SetUp();
        // GoogleTest's skip and fatal failure only return from the function they occur in, so a
        // base set-up that gave up still comes back here. Without this test the registrations
        // below would run with no usable database.
        if (IsSkipped() || HasFatalFailure()) return;
        accounts::register_channel_account(store_a, "facebook", "pagé");
        source =
            sources::register_channel_source(store_a, "facebook", "pagé", "seed", "post")["id"];
        p1 = add_product(store_a, "Shirt");
        p3 = add_product(store_a, "Hoodie");
    }

    // The hand-written text with $name tokens replaced by this test's ids.
    std::string filled(std::string text) const {
        // Built anew on each call because the ids change during the test: variant is 0 until the
        // create pin has run. No token is the beginning of another, so the order of replacement
        // does not matter; a new "$p10" beside "$p1" would break that.
        const std::map<std::string, std::int64_t> ids{{"$store", store_a},
                                                      {"$source", source},
                                                      {"$variant", variant},
                                                      {"$p1", p1},
                                                      {"$p3", p3}};
        for (const auto& [token, id] : ids) {
            // Replaces each occurrence, not just the first, and searches again from the start.
            // That ends because the inserted text is a number and holds no "$". With a store id of
            // 4, "store_id":$store becomes "store_id":4.
            for (auto at = text.find(token); at != std::string::npos; at = text.find(token)) {
                text.replace(at, token.size(), std::to_string(id));
            }
        }
        return text;
    }

    std::int64_t source = 0;
    // Written by the create pin and read by the update pin, so those two must keep their order.
    std::int64_t variant = 0;
    std::int64_t p1 = 0;
    std::int64_t p3 = 0;
};

// One operation with its expected text. The table and request id find the stored row again, and
// the operation name labels a failure.
struct Pin {
    const char* operation;
    const char* table;
    const char* request_id;
    // Still holds its $ tokens; they are filled in only when the pin is checked, after its call.
    std::string canonical;
    // Deferred, and capturing the fixture by reference, so that it sees ids which earlier pins
    // have set.
    std::function<void()> call;
};

TEST_P(RequestDigests, EachOperationStoresTheDigestOfItsCanonicalText) {
    // The pins share one store and run from top to bottom. The order carries meaning: update needs
    // the variant that create made, and the source operations build on the product mappings left
    // by those before them.
    const std::vector<Pin> pins{
        {"create_product_variant", "product_mutation_requests", "pin-c",
         R"({"color":"Rouge","cost_price":12.5,"description":"Warm","name":"Café",)"
         R"("operation":"create_product_variant","price":100.0,"size":null,"stock":3,)"
         R"("store_id":$store})",
         [&] {
             // The input differs from the text on purpose: " Café " and " Warm " lose their
             // blanks, the price 100 becomes 100.0 and the stock "3" becomes the number 3. The
             // size that is not given appears as null instead of being left out, and the request
             // id is no part of the text.
             variant = products::create_product_variant(store_a, {.name = " Café ",
                                                                  .description = " Warm ",
                                                                  .price = 100,
                                                                  .color = "Rouge",
                                                                  .stock = "3",
                                                                  .request_id = "pin-c",
                                                                  .cost_price = 12.5});
         }},
        {"update_product_variant", "product_mutation_requests", "pin-u",
         R"({"color":null,"cost_price":null,"description":null,"name":"Thé",)"
         R"("operation":"update_product_variant","price":7.25,"size":"M","stock":0,)"
         R"("store_id":$store,"variant_id":$variant})",
         [&] {
             // Fields that are not given, here color, cost_price and description, enter the digest
             // as null, whereas a stock of 0 stays 0. The price given as text, "7.25", is digested
             // as a number.
             products::update_product_variant(
                 variant, store_a,
                 {.name = "Thé", .price = "7.25", .size = "M", .stock = 0, .request_id = "pin-u"});
         }},
        {"save_product_catalog", "product_mutation_requests", "pin-s",
         R"({"description":null,"name":"Crème","operation":"save_product_catalog",)"
         R"("price":3.0,"product_id":null,"store_id":$store,"variants":[)"
         R"({"color":"Blanc","cost_price":1.5,"size":null,"stock":2,"variant_id":null},)"
         R"({"color":null,"cost_price":null,"size":"L","stock":0,"variant_id":null}]})",
         [&] {
             // Keys are sorted inside each variant too, but the variants keep the order they were
             // sent in. An empty variant_id counts as null, just like one that is absent, and the
             // cost price "1.5" becomes 1.5.
             products::save_product_catalog(
                 store_a, {.name = "Crème",
                           .price = 3,
                           .variants = Record::array(
                               {{{"color", "Blanc"}, {"stock", 2}, {"cost_price", "1.5"}},
                                {{"variant_id", ""}, {"size", "L"}, {"stock", 0}}}),
                           .request_id = "pin-s"});
         }},
        {"register_sales_source", "source_management_requests", "pin-r",
         R"({"channel":"facebook","channel_account_id":"pagé","display_name":"Été",)"
         R"("external_source_id":"post-ü","operation":"register_sales_source",)"
         R"("source_type":"post","store_id":$store})",
         [&] {
             // Channel and source type are trimmed and lower-cased, so " Facebook " gives
             // "facebook" and " Post " gives "post". The display name is only trimmed and keeps
             // its capital.
             sources::register_channel_source_idempotent(store_a, " Facebook ", "pagé", "post-ü",
                                                         " Post ", " Été ", "pin-r");
         }},
        {"set_sales_source_active", "source_management_requests", "pin-a",
         R"({"active":false,"operation":"set_sales_source_active","source_id":$source,)"
         R"("store_id":$store})",
         [&] { sources::set_channel_source_active_idempotent(source, store_a, false, "pin-a"); }},
        {"replace_sales_source_products", "source_management_requests", "pin-p",
         R"({"operation":"replace_sales_source_products","product_ids":[$p1,$p3],)"
         R"("source_id":$source,"store_id":$store})",
         [&] {
             // The repeated p3 is dropped and p1 comes first in the text, so the same set of
             // products sent in another order or with repeats gives the same digest.
             sources::replace_source_product_mappings_idempotent(source, {p3, p1, p3}, store_a,
                                                                 "pin-p");
         }},
        {"add_sales_source_product", "source_management_requests", "pin-add",
         R"({"operation":"add_sales_source_product","product_id":$p1,"source_id":$source,)"
         R"("store_id":$store})",
         [&] {
             // Add and remove go through one function; the flag reaches the text as the
             // operation's name. The replace pin has already mapped p1, and a record with its
             // digest is expected all the same.
             sources::change_source_product_mapping_idempotent(
                 source, p1, store_a, {.add = true, .request_id = "pin-add"});
         }},
        {"remove_sales_source_product", "source_management_requests", "pin-rm",
         R"({"operation":"remove_sales_source_product","product_id":$p3,"source_id":$source,)"
         R"("store_id":$store})",
         [&] {
             // Takes away a mapping that the replace pin made.
             sources::change_source_product_mapping_idempotent(
                 source, p3, store_a, {.add = false, .request_id = "pin-rm"});
         }},
        {"disconnect_channel", "channel_disconnect_requests", "pin-d",
         R"({"channel":"t\u00e9l\u00e9\ud83d\ude00","operation":"disconnect_channel",)"
         R"("store_id":$store})",
         [&] { connections::disconnect_channel_idempotent(store_a, " Télé😀 ", "pin-d"); }},
    };
    for (const Pin& pin : pins) {
        SCOPED_TRACE(pin.operation);
        // Must come before the text is filled in, since the call may set an id that the text or a
        // later pin needs.
        pin.call();
        EXPECT_EQ(scalar("SELECT payload_hash FROM " + std::string(pin.table) +
                             " WHERE store_id = ? AND request_id = ?",
                         {store_a, pin.request_id})
                      .as_text(),
                  sha256_hex(filled(pin.canonical)))
            << filled(pin.canonical);
    }
}

QUILVANE_BOTH_BACKENDS(RequestDigests);

}  // namespace
}  // namespace quilvane::database
