// The sales source management service: store authorization first, the source
// looked up before the other inputs, sanitized views, paging without gaps, and
// the four idempotent changes with their replay, conflict and refusal.
#include "server/services/sales_source_management_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/database/channel_account_repository.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/product_repository.hpp"
#include "tests/database/race_fixture.hpp"
#include "tests/server/services/catalogue/catalogue_service_fixture.hpp"

namespace quilvane::services {
namespace {

namespace accounts = database::channel_account_repository;
using testing::expect_error;

// Another store's source and an id that does not exist are both expected to give this text, so the
// answer does not reveal which of the two it was.
constexpr const char* kNotFound = "Sales Source is not available.";
// Expected when a request id comes back with a different payload, whether for a registration, a
// switch or a product change.
constexpr const char* kConflict = "Sales Source request conflicts with an earlier request.";
// Expected when a product of another store is mapped. The text does not say which product was
// refused or why.
constexpr const char* kRejected = "The Sales Source action could not be completed.";

// Gives each test one store with a page, a bot and a switched-off account, and a second store with
// its own page. Tests address accounts by the merchant_ref values kept here, as callers of the
// service do.
class SalesSourceService : public testing::ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The base SetUp can skip or fail and still return here, so this stops before any account
        // rows are written.
        if (IsSkipped() || HasFatalFailure()) return;
        service.emplace(auth);
        // The spaces around the name are deliberate: the views are expected to show "Page A".
        page_ref = accounts::register_channel_account(store_id, "facebook", "page-a", " Page A ",
                                                      "page")["merchant_ref"];
        // Registered without name or kind, so that the views have to fall back to a text of their
        // own.
        bot_ref = accounts::register_channel_account(store_id, "telegram", "bot-1")["merchant_ref"];
        retired_ref = accounts::register_channel_account(store_id, "facebook", "page-old",
                                                         "Old")["merchant_ref"];
        // The account is switched off after its reference was taken, which lets a test use a
        // reference that exists but is no longer active.
        accounts::set_channel_account_active(store_id, "facebook", "page-old", false);
        foreign_ref = accounts::register_channel_account(other_store_id, "facebook", "page-b",
                                                         "Page B")["merchant_ref"];
    }

    // An empty ref stands for the page account, so this helper cannot send an empty account
    // reference. The test for a blank one calls the service directly.
    Record register_source(const std::string& external_id, const std::string& request_id,
                           std::optional<std::string> name = std::nullopt,
                           const std::string& ref = "") {
        return service->register_source(token, store_id,
                                        {.account_ref = ref.empty() ? page_ref : ref,
                                         .external_source_id = external_id,
                                         .source_type = "post",
                                         .display_name = std::move(name),
                                         .request_id = request_id});
    }
    // The request id is built from the external id: "p1" registers under "reg-p1". Calling this
    // twice with one external id in a test would be a replay, not a second source. Each new source
    // also leaves one request record, which the counts below have to include.
    std::int64_t new_source(const std::string& external_id) {
        return register_source(external_id, "reg-" + external_id)["source"]["source_id"];
    }
    // Goes through the repository because the fixture's token acts for the first store. The
    // account page-b has to be registered already, which SetUp does.
    std::int64_t foreign_source() {
        return database::channel_source_repository::register_channel_source(
            other_store_id, "facebook", "page-b", "their-post", "post")["id"];
    }
    // Keeps the order of the answer, since the paging test compares order as well as content.
    static std::vector<std::int64_t> ids_of(const Record& sources) {
        std::vector<std::int64_t> ids;
        for (const Record& source : sources) ids.push_back(source["source_id"]);
        return ids;
    }
    // The id is looked up by name alone, so the result is definite just for the first variant of a
    // name. The options test keeps the ids of the first Shirt and the single Bag and ignores the
    // others.
    std::int64_t add_variant(const std::string& product, Record color, Record size) {
        database::product_repository::create_product_variant(store_id, {.name = product,
                                                                        .price = 10,
                                                                        .color = std::move(color),
                                                                        .size = std::move(size),
                                                                        .stock = 1});
        return scalar("SELECT id FROM products WHERE name = ?", {product}).as_int();
    }

    std::optional<SalesSourceManagementService> service;
    std::string page_ref, bot_ref, retired_ref, foreign_ref;
};

TEST_P(SalesSourceService, EveryOperationAuthorizesTheStoreFirst) {
    // The source and the product are real and belong to the store, so a refusal cannot come from a
    // missing row.
    const std::int64_t source = new_source("p1");
    const std::int64_t product = add_product(store_id, "Shirt");
    using Call = std::function<void(const std::string&, std::int64_t)>;
    // Malformed inputs after the store: authorization still comes first.
    const std::vector<std::pair<const char*, Call>> calls = {
        {"list", [&](auto& t, auto s) { service->list_sources(t, s, {.limit = 0}); }},
        {"get", [&](auto& t, auto s) { service->get_source(t, s, source); }},
        {"accounts", [&](auto& t, auto s) { service->list_accounts(t, s); }},
        {"products", [&](auto& t, auto s) { service->list_products(t, s); }},
        {"register", [&](auto& t, auto s) { service->register_source(t, s, {}); }},
        {"switch", [&](auto& t, auto s) { service->set_source_active(t, s, source, "yes", ""); }},
        {"replace", [&](auto& t, auto s) { service->replace_products(t, s, source, "1", ""); }},
        {"change",
         [&](auto& t, auto s) { service->change_product(t, s, source, product, true, ""); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        expect_refused_without_access(call);
    }
    // The one record comes from registering the source above. None of the refused calls may add
    // another.
    EXPECT_EQ(count("source_management_requests"), 1);
}

// Checks the page borders against five sources, so that neighbouring pages neither repeat nor lose
// one and has_more is true exactly when something follows.
TEST_P(SalesSourceService, PagesFollowOneAnotherWithoutAGap) {
    std::vector<std::int64_t> newest_first;
    // Inserting at the front puts the last registered source first: index 0 is p5 and index 4 is
    // p1.
    for (int i = 1; i <= 5; ++i)
        newest_first.insert(newest_first.begin(), new_source("p" + std::to_string(i)));

    struct Case {
        std::int64_t page, limit;
        std::vector<std::int64_t> ids;
        bool has_more;
    };
    // Page 2 with limit 2 skips two sources and shows indexes 2 and 3; index 4 is left, so
    // has_more is true. Page 2 with limit 3 skips three and shows the last two, so it is false.
    // Page 4 with limit 2 lies past the end and gives an empty page, not an error.
    const std::vector<Case> cases = {
        {1, 2, {newest_first[0], newest_first[1]}, true},
        {2, 2, {newest_first[2], newest_first[3]}, true},
        {3, 2, {newest_first[4]}, false},
        {4, 2, {}, false},
        {1, 5, newest_first, false},  // a full last page has nothing after it
        {1, 4, {newest_first.begin(), newest_first.end() - 1}, true},
        {2, 3, {newest_first[3], newest_first[4]}, false},
        {5, 1, {newest_first[4]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " limit " + std::to_string(c.limit));
        const Record answer =
            service->list_sources(token, store_id, {.page = c.page, .limit = c.limit});
        EXPECT_EQ(ids_of(answer["sources"]), c.ids);
        EXPECT_EQ(answer["has_more"], c.has_more);
        EXPECT_EQ(answer["page"], c.page);
        EXPECT_EQ(answer["limit"], c.limit);
        // The metrics describe the whole store, not the page, so they stay at 5 even when the page
        // is empty.
        EXPECT_EQ(answer["metrics"],
                  Record({{"total", 5}, {"active", 5}, {"mapped", 0}, {"unmapped", 5}}));
    }
}

TEST_P(SalesSourceService, PageAndLimitAreBoundedAndChecked) {
    new_source("p1");
    // A limit above the maximum is lowered, not refused: 500 becomes 200, and the answer reports
    // the limit that was applied. The lower end is stricter, as the refusals of 0 and -1 below
    // show.
    EXPECT_EQ(service->list_sources(token, store_id, {.limit = 500})["limit"], 200);
    // Page and limit may come as text and are answered as numbers.
    EXPECT_EQ(service->list_sources(token, store_id, {.page = "2", .limit = "1"})["page"], 2);
    EXPECT_EQ(service->list_sources(token, store_id)["limit"], 100);
    expect_error<InvalidValue>([&] { service->list_sources(token, store_id, {.limit = 0}); },
                               "limit must be greater than 0.");
    expect_error<InvalidValue>([&] { service->list_sources(token, store_id, {.page = -1}); },
                               "page must be greater than 0.");
    // A fraction is refused, not rounded to a neighbouring page.
    expect_error<InvalidValue>([&] { service->list_sources(token, store_id, {.page = 1.5}); },
                               "Value must be a whole number.");
    // The offset of this page, the largest 64-bit value less one, times 200, does not fit in 64
    // bits. The answer must still be an empty last page, not an error or a page reached by a
    // wrapped offset.
    const Record far = service->list_sources(
        token, store_id, {.page = std::numeric_limits<std::int64_t>::max(), .limit = 200});
    EXPECT_TRUE(far["sources"].empty());
    EXPECT_EQ(far["has_more"], false);
}

// Three sources cover the states the filters tell apart: alpha is active and unmapped, beta
// inactive and unmapped, gamma active and mapped. Each filter can therefore be recognized by the
// sources it returns.
TEST_P(SalesSourceService, FiltersParseFlagsAndTrimTexts) {
    const std::int64_t on = new_source("alpha");
    const std::int64_t off = new_source("beta");
    service->set_source_active(token, store_id, off, false, "off");
    const std::int64_t mapped = new_source("gamma");
    service->change_product(token, store_id, mapped, add_product(store_id, "Shirt"), true, "map");

    struct Case {
        const char* label;
        SalesSourceQuery query;
        std::vector<std::int64_t> ids;
    };
    // Empty or blank text means no filter, and texts are trimmed before use. The search "  ALPH "
    // finds alpha, so it ignores case and matches part of a text. Two filters must both hold:
    // active and unmapped leaves alpha alone. Telegram is a valid channel without sources here, so
    // the list is empty.
    const std::vector<Case> cases = {
        {"TRUE", {.active = "TRUE"}, {mapped, on}},
        {"text 0", {.active = " 0 "}, {off}},
        {"boolean", {.active = false}, {off}},
        {"empty text", {.active = ""}, {mapped, off, on}},
        {"mapped 1", {.mapped = "1"}, {mapped}},
        {"unmapped active", {.active = true, .mapped = "false"}, {on}},
        {"search", {.search = "  ALPH "}, {on}},
        {"blank search", {.search = "   "}, {mapped, off, on}},
        {"channel", {.channel = " Telegram "}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Record answer = service->list_sources(token, store_id, c.query);
        // Compared as sets: the switch rewrites updated_at, so the order is the paging test's.
        std::vector<std::int64_t> ids = ids_of(answer["sources"]), expected = c.ids;
        // Both sides are sorted, which leaves membership as the one thing compared.
        std::sort(ids.begin(), ids.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
        // The filter does not touch the metrics: all cases expect the same counts for the three
        // sources of the store.
        EXPECT_EQ(answer["metrics"],
                  Record({{"total", 3}, {"active", 2}, {"mapped", 1}, {"unmapped", 2}}));
    }
    // Flags take a fixed set of spellings; "yes" and "2" are refused instead of being read as
    // true.
    expect_error<InvalidValue>([&] { service->list_sources(token, store_id, {.active = "yes"}); },
                               "active must be true or false.");
    expect_error<InvalidValue>([&] { service->list_sources(token, store_id, {.mapped = "2"}); },
                               "mapped must be true or false.");
    // Spaces around a channel are trimmed, but one inside it makes the channel invalid.
    expect_error<InvalidValue>(
        [&] { service->list_sources(token, store_id, {.channel = "bad channel"}); },
        "Invalid channel.");
}

TEST_P(SalesSourceService, ViewsNameAccountsOnlyByReference) {
    const Record created = register_source("p1", "r1", " Summer post ");
    EXPECT_EQ(created["created"], true);
    // A reference into the created record, which has to stay alive while the view is used.
    const Record& view = created["source"];
    EXPECT_EQ(view["channel"], "facebook");
    EXPECT_EQ(view["channel_account"], Record({{"account_ref", page_ref},
                                               {"display_name", "Page A"},
                                               {"account_kind", "page"},
                                               {"active", true}}));
    EXPECT_EQ(view["source_type"], "post");
    EXPECT_EQ(view["external_source_id"], "p1");
    EXPECT_EQ(view["display_name"], "Summer post");
    EXPECT_EQ(view["active"], true);
    EXPECT_EQ(view["mapping_count"], 0);
    EXPECT_EQ(view["mapped"], false);
    EXPECT_EQ(view["mapping_status"], "NEEDS_MAPPING");
    EXPECT_EQ(view["mapped_products"], Record::array());
    EXPECT_TRUE(view["created_at"].is_string());
    // The account is named by its reference and must not also expose its database id.
    EXPECT_FALSE(view["channel_account"].contains("id"));
    // Searches the whole serialized view, so the provider's account id would be found under any
    // key. The display name "Page A" does not match, because the search respects case.
    EXPECT_EQ(view.dump().find("page-a"), std::string::npos) << "no provider id is handed out";

    const std::int64_t source = view["source_id"];
    // An inactive product can still be mapped. It counts as a mapping and is listed with its
    // active flag as false.
    const std::int64_t hidden = add_product(store_id, "Hidden", false);
    service->change_product(token, store_id, source, hidden, true, "map-hidden");
    const Record detail = service->get_source(token, store_id, source);
    // The count, the flag and the status have to agree: 0 goes with false and NEEDS_MAPPING, 1
    // with true and MAPPED.
    EXPECT_EQ(detail["mapping_count"], 1);
    EXPECT_EQ(detail["mapped"], true);
    EXPECT_EQ(detail["mapping_status"], "MAPPED");
    EXPECT_EQ(detail["mapped_products"],
              Record::array({{{"product_id", hidden}, {"name", "Hidden"}, {"active", false}}}));
    // Mapped products belong to the single view; the list carries the count without the products.
    // One source exists at this point, so index 0 is the one just mapped.
    EXPECT_FALSE(service->list_sources(token, store_id)["sources"][0].contains("mapped_products"));

    // The account without a name gets a general fallback text, while its missing kind and the
    // source's own missing name stay null.
    const Record unnamed = register_source("b1", "r2", std::nullopt, bot_ref)["source"];
    EXPECT_EQ(unnamed["channel_account"]["display_name"], "Channel account");
    EXPECT_TRUE(unnamed["channel_account"]["account_kind"].is_null());
    EXPECT_TRUE(unnamed["display_name"].is_null());
}

TEST_P(SalesSourceService, GetRefusesSourcesOutsideTheStore) {
    // One id exists in the other store and one belongs to no source of this store. Both must give
    // the same error and the same text.
    for (const Json& id : {Json(foreign_source()), Json(987654)}) {
        expect_error<MerchantSalesSourceNotFound>([&] { service->get_source(token, store_id, id); },
                                                  kNotFound);
    }
    // An id of 0 is malformed and not merely unknown, so it is an input error instead of a missing
    // source.
    expect_error<InvalidValue>([&] { service->get_source(token, store_id, 0); },
                               "source_id must be greater than 0.");
}

TEST_P(SalesSourceService, AccountsOfferedAreTheStoresActiveOnes) {
    // This account has a kind but no name, so its display name is made from the trimmed kind:
    // "business_page" becomes "Business Page".
    accounts::register_channel_account(store_id, "instagram", "ig-1", std::nullopt,
                                       "  business_page ");
    const Record offered = service->list_accounts(token, store_id);
    std::vector<std::string> names;
    for (const Record& account : offered) {
        names.push_back(account["display_name"]);
        EXPECT_FALSE(account.contains("id"));
        EXPECT_EQ(account["active"], true);
    }
    // The retired page and the other store's page are absent. Instagram comes before Telegram
    // although it was registered last, so the order is not that of registration. With neither name
    // nor kind, the bot is named after its channel.
    EXPECT_EQ(names, (std::vector<std::string>{"Page A", "Business Page", "Telegram account"}));
    EXPECT_EQ(offered[0], Record({{"account_ref", page_ref},
                                  {"channel", "facebook"},
                                  {"display_name", "Page A"},
                                  {"account_kind", "page"},
                                  {"active", true}}));
    // The kind itself is trimmed but otherwise kept as it was given; just the display name is
    // reworded.
    EXPECT_EQ(offered[1]["account_kind"], "business_page");
    EXPECT_TRUE(offered[2]["account_kind"].is_null());

    accounts::register_channel_account(store_id, "facebook", "page-k", std::nullopt, "page");
    // Searches all accounts by name, so the test does not depend on where the second Facebook
    // account is placed.
    bool kind_named = false;
    for (const Record& account : service->list_accounts(token, store_id)) {
        kind_named = kind_named || account["display_name"] == "Page";
    }
    EXPECT_TRUE(kind_named);
}

// Variants with the same name are offered as one product under the id of the first variant, with
// their option texts gathered in context.
TEST_P(SalesSourceService, ProductsOfferTheirOptionTexts) {
    const std::int64_t shirt = add_variant("Shirt", "Red", "M");
    // Each part is trimmed before joining, so this variant reads "Red / L". A variant with one
    // option shows that option without a slash, and the Shirt with neither adds no text.
    add_variant("Shirt", " Red ", "L");
    add_variant("Shirt", "Blue", nullptr);
    add_variant("Shirt", nullptr, nullptr);
    const std::int64_t bag = add_variant("Bag", nullptr, " XL ");
    // This product is added but must not appear in the expected answer.
    add_product(store_id, "No options");
    const Record products = service->list_products(token, store_id);
    // Bag comes before Shirt although it was created later, and the texts run Blue, Red / L, Red /
    // M although M was created first. Both orders are therefore by text, not by creation.
    EXPECT_EQ(
        products,
        Record::array({{{"product_id", bag}, {"name", "Bag"}, {"context", Record::array({"XL"})}},
                       {{"product_id", shirt},
                        {"name", "Shirt"},
                        {"context", {"Blue", "Red / L", "Red / M"}}}}));
    EXPECT_TRUE(service->list_products(other_token, other_store_id).empty());
}

TEST_P(SalesSourceService, RegistrationNeedsAnActiveAccountOfTheStore) {
    // Another store's account, a switched-off one and an unknown reference all get the same error,
    // so a caller cannot learn that a foreign account exists.
    for (const std::string& ref : {foreign_ref, retired_ref, std::string("account_nope")}) {
        SCOPED_TRACE(ref);
        expect_error<MerchantSalesSourceAccountNotFound>(
            [&] { register_source("p1", "r-" + ref, std::nullopt, ref); },
            "Channel account is not available.");
    }
    // A reference of spaces counts as missing. The external id and the source type are not set
    // either, so this also fixes that the account reference is reported first.
    expect_error<InvalidValue>(
        [&] {
            service->register_source(token, store_id, {.account_ref = "  ", .request_id = "r"});
        },
        "account_ref is required.");
    // The account and the external id are valid here, which leaves the space inside the source
    // type as the cause.
    expect_error<InvalidValue>(
        [&] {
            service->register_source(token, store_id,
                                     {.account_ref = page_ref,
                                      .external_source_id = "p1",
                                      .source_type = "po st",
                                      .request_id = "r"});
        },
        "Invalid source_type.");
    expect_error<InvalidValue>([&] { register_source("p1", ""); }, "request_id is required.");
    // None of the refused registrations may leave a source behind.
    EXPECT_EQ(count("channel_sources"), 0);
}

TEST_P(SalesSourceService, RegistrationReplaysAndConflictsByRequestId) {
    const Record first = register_source("p1", "same", "Launch");
    const Record again = register_source("p1", "same", "Launch");
    EXPECT_EQ(again, first);
    // The replay repeats created as true, although the source already existed when the second call
    // came. It describes the first request, not the present state.
    EXPECT_EQ(again["created"], true);
    EXPECT_EQ(count("channel_sources"), 1);
    // The display name is part of what is compared, so changing it under the same request id is a
    // conflict and not an update.
    expect_error<MerchantSalesSourceRequestConflict>(
        [&] { register_source("p1", "same", "Renamed"); }, kConflict);
    // A new request for the same place updates it.
    const Record update = register_source("p1", "other", "Renamed");
    // The account and the external id identify the place. Registering it again renames the source
    // and keeps its id, so mappings that refer to that id stay attached.
    EXPECT_EQ(update["created"], false);
    EXPECT_EQ(update["source"]["display_name"], "Renamed");
    EXPECT_EQ(update["source"]["source_id"], first["source"]["source_id"]);
}

TEST_P(SalesSourceService, SwitchLooksUpTheSourceBeforeTheFlag) {
    const std::int64_t foreign = foreign_source();
    // Both the source and the flag are unusable here. Reading the flag first would raise
    // InvalidValue instead of the expected error.
    expect_error<MerchantSalesSourceNotFound>(
        [&] { service->set_source_active(token, store_id, foreign, "maybe", "s1"); }, kNotFound);
    const std::int64_t source = new_source("p1");
    // Null and empty text both count as a missing flag. This differs from the list filter, where
    // empty text means that no filter is set.
    expect_error<InvalidValue>(
        [&] { service->set_source_active(token, store_id, source, nullptr, "s1"); },
        "active is required.");
    expect_error<InvalidValue>(
        [&] { service->set_source_active(token, store_id, source, "", "s1"); },
        "active is required.");
    expect_error<InvalidValue>(
        [&] { service->set_source_active(token, store_id, source, "maybe", "s1"); },
        "active must be true or false.");

    // The id s1 was sent with the refused flags above and still works, so a refused call does not
    // use up its request id.
    const Record off = service->set_source_active(token, store_id, source, "False", "s1");
    EXPECT_EQ(off["changed"], true);
    EXPECT_EQ(off["source"]["active"], false);
    // The text "False" and the boolean false are the same request, so payloads have to be compared
    // after the flag is parsed.
    EXPECT_EQ(service->set_source_active(token, store_id, source, false, "s1"), off);
    // A new request for a state that already holds succeeds and reports no change.
    EXPECT_EQ(service->set_source_active(token, store_id, source, false, "s2")["changed"], false);
    expect_error<MerchantSalesSourceRequestConflict>(
        [&] { service->set_source_active(token, store_id, source, true, "s1"); }, kConflict);
    // The conflicting call must not have switched the source back on, and the other store's source
    // is still active.
    EXPECT_EQ(count("channel_sources WHERE active = 0"), 1);
}

TEST_P(SalesSourceService, ReplacementIsAllOrNothing) {
    const std::int64_t source = new_source("p1");
    const std::int64_t a = add_product(store_id, "A");
    const std::int64_t b = add_product(store_id, "B");
    const std::int64_t theirs = add_product(other_store_id, "Theirs");
    // The source is looked up before the product list, so a list that is not even an array still
    // gives the missing source error.
    expect_error<MerchantSalesSourceNotFound>(
        [&] { service->replace_products(token, store_id, foreign_source(), "nope", "x"); },
        kNotFound);
    // Text with commas is not split into ids; the ids have to come as an array.
    expect_error<InvalidValue>(
        [&] { service->replace_products(token, store_id, source, "1,2", "x"); },
        "product_ids must be a list.");
    expect_error<InvalidValue>(
        [&] { service->replace_products(token, store_id, source, Json::array({"a"}), "x"); },
        "Value must be a whole number.");

    // Repeated ids count once: b, a, b gives two mappings.
    const Record replaced =
        service->replace_products(token, store_id, source, Json::array({b, a, b}), "rep");
    EXPECT_EQ(replaced["changed"], true);
    EXPECT_EQ(replaced["source"]["mapping_count"], 2);
    // Replayed with a, b in place of b, a, b and still the same request, so neither order nor
    // repetition is part of the comparison.
    EXPECT_EQ(service->replace_products(token, store_id, source, Json::array({a, b}), "rep"),
              replaced);
    // Under a new id the same set of products is accepted, but nothing changes.
    EXPECT_EQ(
        service->replace_products(token, store_id, source, Json::array({a, b}), "rep-2")["changed"],
        false);

    // Product a alone would be acceptable; the other store's product must refuse the whole list.
    expect_error<MerchantSalesSourceActionRejected>(
        [&] {
            service->replace_products(token, store_id, source, Json::array({a, theirs}), "bad");
        },
        kRejected);
    // Both earlier mappings are still there. Had the new list been applied in part, b would be
    // gone and the count would be 1.
    EXPECT_EQ(count("channel_source_products"), 2);
    // The refusal must leave no request record, otherwise the retry under "bad" below would meet
    // it.
    EXPECT_EQ(count("source_management_requests WHERE request_id = 'bad'"), 0);
    // The refused id stays free.
    EXPECT_EQ(
        service->replace_products(token, store_id, source, Json::array({a}), "bad")["changed"],
        true);
}

TEST_P(SalesSourceService, OneProductIsAddedAndRemovedOncePerRequest) {
    const std::int64_t source = new_source("p1");
    const std::int64_t product = add_product(store_id, "A");
    const Record added = service->change_product(token, store_id, source, product, true, "add");
    EXPECT_EQ(added["changed"], true);
    EXPECT_EQ(added["source"]["mapping_count"], 1);
    EXPECT_EQ(service->change_product(token, store_id, source, product, true, "add"), added);
    // Whether the product is added or removed is part of the payload, so the same id cannot be
    // used for the opposite change.
    expect_error<MerchantSalesSourceRequestConflict>(
        [&] { service->change_product(token, store_id, source, product, false, "add"); },
        kConflict);
    const Record removed = service->change_product(token, store_id, source, product, false, "rm");
    EXPECT_EQ(removed["changed"], true);
    EXPECT_EQ(removed["source"]["mapping_count"], 0);
    // A replay answers the first call's flag with the source as it is now.
    const Record replay = service->change_product(token, store_id, source, product, true, "add");
    // The replay reports changed as true but must not map the product again: the count stays at 0
    // after the removal.
    EXPECT_EQ(replay["changed"], true);
    EXPECT_EQ(replay["source"]["mapping_count"], 0);
    // Removing a product that is not mapped is no error; it reports no change.
    EXPECT_EQ(service->change_product(token, store_id, source, product, false, "rm-2")["changed"],
              false);

    expect_error<MerchantSalesSourceActionRejected>(
        [&] {
            // The product is created inside the call and belongs to the other store, while the
            // source is the store's own.
            service->change_product(token, store_id, source, add_product(other_store_id, "T"), true,
                                    "foreign");
        },
        kRejected);
    // The product id "x" is malformed too, so the missing source error shows that the source is
    // looked up first.
    expect_error<MerchantSalesSourceNotFound>(
        [&] { service->change_product(token, store_id, foreign_source(), "x", true, "y"); },
        kNotFound);
}

// On PostgreSQL both first calls under one id pass the record check; the loser
// fails on the record's key. With the same payload it must get the winner's
// answer, never a refusal.
TEST_P(SalesSourceService, RacingSameRequestsBothGetTheFirstAnswer) {
    const std::int64_t source = new_source("p1");
    // One race may happen to run its calls one after the other, so the test repeats it. Each round
    // needs a fresh request id and an unmapped product, otherwise the calls would be replays or
    // would change nothing.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string id = "race-" + std::to_string(round);
        const std::int64_t product = add_product(store_id, "Racer " + id);
        // Both callers ignore their index, because they have to send exactly the same payload
        // under the same id. The gate statement locks the row of the source that both calls name.
        const auto outcomes = testing::race(
            2,
            [&](int) {
                return service->change_product(token, store_id, source, product, true, id);
            },
            testing::RaceGate{"SELECT id FROM channel_sources WHERE id = ? FOR UPDATE", {source}});
        for (const testing::RaceOutcome& out : outcomes) {
            // Must be an ASSERT: the next line reads through the result, which is empty when the
            // call failed. The message then shows the kind and text of the error.
            ASSERT_TRUE(out.result) << out.kind << ": " << out.error;
            // The loser too has to report a change, although the winner made it; an answer of
            // false would mean it ran as a new request.
            EXPECT_EQ((*out.result)["changed"], true);
        }
        // However the two calls interleave, a single record may remain for the id.
        EXPECT_EQ(count("source_management_requests WHERE request_id = ?", {id}), 1);
    }
}

// Instantiates the parameterized suite; without it none of the TEST_P bodies above would run.
QUILVANE_BOTH_BACKENDS(SalesSourceService);

}  // namespace
}  // namespace quilvane::services
