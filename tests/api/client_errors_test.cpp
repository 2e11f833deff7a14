/*
 * Checks the client error types and the helpers that turn loosely typed caller values into ids,
 * text and encoded parts. Errors are built directly and thrown, so their inheritance is tested the
 * way a caller's handlers meet it. The helpers are fed records of many JSON kinds, because the
 * type of a caller's value is known only at run time. The tests share no state and need neither a
 * client nor a server.
 */
#include "app/api/client_errors.hpp"

#include <gtest/gtest.h>

#include "app/api/client_values.hpp"
#include "app/api/merchant_client.hpp"

namespace quilvane::api {
namespace {

TEST(MerchantApiErrors, ConvertStatusCodeAndRequestId) {
    // The status may come as text, integer or double and the code as a number: "404" reads as 404
    // and the code 7 as "7". An empty or omitted request id counts as absent.
    const MerchantApiError text_status("404", "order_not_found", "Order is not available.", "");
    EXPECT_EQ(text_status.status_code(), 404);
    EXPECT_EQ(text_status.code(), "order_not_found");
    EXPECT_STREQ(text_status.what(), "Order is not available.");
    EXPECT_FALSE(text_status.request_id().has_value());

    const MerchantApiError number_id(409, "policy_version_conflict", "changed", 17);
    EXPECT_EQ(number_id.request_id(), std::optional<std::string>("17"));
    EXPECT_FALSE(MerchantApiError(500, "x", "y").request_id().has_value());
    EXPECT_EQ(MerchantApiError(502.0, 7, "m").code(), "7");
    EXPECT_THROW(MerchantApiError("four", "x", "y"), InvalidValue);
}

TEST(MerchantApiErrors, KindsAreCaughtByTheirFamilies) {
    try {
        throw MerchantApiUnavailable();
    } catch (const MerchantApiError& error) {
        EXPECT_EQ(error.status_code(), 0);
        EXPECT_EQ(error.code(), "transport_unavailable");
        EXPECT_STREQ(error.what(), "The Merchant service is unavailable.");
        EXPECT_FALSE(error.request_id());
        EXPECT_STREQ(error.kind_name(), "MerchantApiUnavailable");
    }
    // The inner handler must let the expiry pass and the outer one must take it. The flag proves
    // that the outer handler ran, since its expectations would otherwise be skipped silently.
    bool caught_as_authentication = false;
    try {
        try {
            throw MerchantSessionExpired("Session expired.", "req-1");
        } catch (const MerchantApiError&) {
            ADD_FAILURE() << "a session expiry is no MerchantApiError";
        }
    } catch (const auth::AuthenticationError& error) {
        caught_as_authentication = true;
        EXPECT_STREQ(error.what(), "Session expired.");
        EXPECT_EQ(dynamic_cast<const MerchantSessionExpired&>(error).request_id(),
                  std::optional<std::string>("req-1"));
    }
    EXPECT_TRUE(caught_as_authentication);
    EXPECT_FALSE(MerchantSessionExpired("m", "").request_id());
}

TEST(ClientValues, IdsAreIntegersOrDigitTextOnly) {
    EXPECT_EQ(to_id(12, "id"), 12);
    EXPECT_EQ(to_id(" 12 ", "id"), 12);
    EXPECT_EQ(to_id("007", "id"), 7);
    EXPECT_EQ(to_id("+5", "id"), 5);
    // Doubles are refused even when whole, such as 2.0, and booleans are not read as 0 or 1. The
    // last text consists of two bytes outside ASCII, which do not count as digits.
    for (const Record& bad :
         {Record(true), Record(false), Record(1.5), Record(2.0), Record("1.5"), Record("12a"),
          Record(""), Record("  "), Record(nullptr), Record::array({1}), Record("\xd9\xa3")}) {
        EXPECT_THROW(to_id(bad, "store_id"), InvalidValue) << bad.dump();
    }
    try {
        to_id(true, "store_id");
    } catch (const InvalidValue& error) {
        EXPECT_STREQ(error.what(), "store_id must be a whole number.");
    }
}

TEST(ClientValues, TruthTextAndEncoding) {
    EXPECT_FALSE(truthy(nullptr));
    EXPECT_FALSE(truthy(0));
    EXPECT_FALSE(truthy(""));
    EXPECT_FALSE(truthy(Record::array()));
    EXPECT_TRUE(truthy("false"));  // non-empty text is true, as callers' values are
    EXPECT_TRUE(truthy(1));
    EXPECT_EQ(text_or_empty(false), "");
    EXPECT_EQ(text_or_empty(nullptr), "");
    EXPECT_EQ(text_or_empty("a@b.c"), "a@b.c");
    // A path segment turns a space into %20 and a slash into %2F, so a value cannot add a segment;
    // a form value turns the space into a plus sign.
    EXPECT_EQ(encode_path_segment("face book/x~_.-"), "face%20book%2Fx~_.-");
    EXPECT_EQ(encode_form_value("red shoes&co"), "red+shoes%26co");
    EXPECT_EQ(encode_form_value("\xd8\xa3"), "%D8%A3");
}

TEST(StoreSummary, WhitelistKeepsOnlySummaryKeys) {
    const Record store{{"id", 3},         {"name", "Nile"},       {"currency", "EGP"},
                       {"role", "OWNER"}, {"country_code", "EG"}, {"created_at", "x"},
                       {"secret", "y"}};
    // Comparing the dumped text pins the order of the keys as well. An absent country_code is left
    // out instead of being filled in, which leaves four keys.
    EXPECT_EQ(safe_store(store).dump(),
              R"({"id":3,"name":"Nile","currency":"EGP","role":"OWNER","country_code":"EG"})");
    Record without_country = store;
    without_country.erase("country_code");
    EXPECT_EQ(safe_store(without_country).size(), 4u);
}

}  // namespace
}  // namespace quilvane::api
