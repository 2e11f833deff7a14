// The Sales Policies page over a real store in a real Tk window.
#include "app/ui/pages/sales_policies_tab.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/ui/arab_country_regions.hpp"
#include "tests/desktop_support/data_direction.hpp"
#include "tests/ui/pages/sales_policies/sales_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::read_policy_number;
using ui::pages::SalesPoliciesTab;
namespace tk = ui::tk;

// Arabic names of Egypt, Cairo and Aswan, used to look areas up. The same spellings serve in both
// interface languages.
const std::string kEgypt = "\u0645\u0635\u0631";
const std::string kCairo = "\u0627\u0644\u0642\u0627\u0647\u0631\u0629";
const std::string kAswan = "\u0623\u0633\u0648\u0627\u0646";

// Drives the page as a merchant would: build a page, load it, fill its forms, save, then read the
// status, the boxes and the calls the client recorded. A second page can be open beside the first,
// either to read back what was stored or to save from another session.
class SalesPoliciesPage : public SalesPageTest {
  protected:
    void close_pages() override {
        page.reset();
        second.reset();
    }
    // Without a context the page uses the fixture's session. Passing another gives the page a
    // session of its own, which is how the conflict test saves behind the first page's back.
    std::unique_ptr<SalesPoliciesTab> build(std::shared_ptr<signin::MerchantAppContext> ctx = {}) {
        ui::PageContext made_from = page_context();
        if (ctx) made_from.session = ctx;
        auto made = std::make_unique<SalesPoliciesTab>(made_from);
        made->frame().pack({{"fill", "both"}, {"expand", 1}});
        tk::interp().update();
        return made;
    }
    // Activates the page and lets its load come back through the 20 ms queue look.
    void load(SalesPoliciesTab& p) {
        // The order matters: the answer must be waiting in the queue before the clock moves, or
        // the look finds nothing and the page is still loading when the test goes on.
        p.set_active(true);
        settle();
        clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    }
    // Lets every input's 60 ms poll run once.
    void poll_inputs() {
        tk::interp().update();
        clock->advance(ui::components::TEXT_INPUT_POLL_MS);
    }
    // Presses the button in the area's row instead of setting the mark directly, so the selector's
    // own command runs. It finds only rows currently listed. A failed assertion here leaves this
    // helper but not the test that called it.
    void mark_region(SalesPoliciesTab& p, const std::string& region, bool available) {
        auto& selector = *p.forms().regions;
        const auto index = ui::find_region_key(ui::canonical_delivery_region(kEgypt, region));
        ASSERT_TRUE(index.has_value());
        for (const auto& row : selector.rows()) {
            if (row.region == *index) {
                tk::Widget(available ? row.available : row.unavailable).call({"invoke"});
                return;
            }
        }
        FAIL() << "area not shown";
    }
    // Every category with something in it, as a merchant would fill it.
    void fill_everything(SalesPoliciesTab& p, const std::string& tag) {
        // The tag goes into several of the texts, so that one fill can be told from another. The
        // categories are switched on first.
        auto& f = p.forms();
        for (auto& [key, on] : f.section_enabled) on.set("1");
        mark_region(p, kCairo, true);
        mark_region(p, kAswan, false);
        f.set_lines("delivery_regions_custom", {"\u0627\u0644\u062A\u062C\u0645\u0639 " + tag});
        f.set_lines("delivery_excluded_custom", {"Sinai " + tag});
        f.vars.at("delivery_fee").set("50");
        f.vars.at("delivery_window").set("2-3 days");
        f.vars.at("delivery_free").set("1000");
        f.choose_option("delivery_cod", "Available");
        f.choose_option("delivery_pickup", "Unavailable");
        f.choose_option("returns_allowed", "Available");
        f.vars.at("returns_days").set("14");
        f.set_lines("returns_conditions", {"Unused " + tag, "With the receipt"});
        f.set_lines("returns_exclusions", {"Underwear"});
        f.choose_option("exchanges_allowed", "Not confirmed");
        // An Arabic-Indic seven, typed on purpose: the round trip expects it to come back as "7".
        f.vars.at("exchanges_days").set("\u0667");
        f.set_lines("exchanges_conditions", {"Same price"});
        f.set_lines("exchanges_exclusions", {"Sale items"});
        f.choose_option("warranty_type", "Store warranty");
        f.vars.at("warranty_duration").set("One year");
        f.set_lines("warranty_conditions", {"Factory faults only"});
        // Must agree with the "Available" chosen for delivery_cod above, since a save is refused
        // when Delivery and Payments differ on cash on delivery.
        f.payment_vars.at("COD").set("1");
        f.payment_vars.at("CARD").set("1");
        f.set_lines("payment_other", {"Vodafone Cash"});
        f.set_lines("promotions", {"Free gift over 500 " + tag, "10% off shoes"});
        f.choose_option("discount_mode", "Approved response only");
        f.set_lines("discount_response", {"We cannot change prices,", "but shipping is free."});
        f.proof_rows[0].claim.set("Rated 4.8 by 1,200 buyers " + tag);
        // This variable holds the wording as displayed, so it needs the translated label, while
        // choose_option is given the English wording in either language.
        f.proof_rows[0].evidence.set(ui::tr("Testimonial"));
        f.proof_rows[1].claim.set("Over 5,000 orders delivered");
        f.proof_rows[1].evidence.set(ui::tr("Completed order count"));
        f.set_lines("promises", {"Reply within one hour", "Careful packing"});
    }

    std::unique_ptr<SalesPoliciesTab> page, second;
};

TEST_F(SalesPoliciesPage, AStoreWithoutAPolicyLoadsOnFirstShowAndEndsNotConfigured) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        // Calls are compared with a count taken just before the page is built, so earlier loads,
        // such as those of the previous language, do not disturb the check.
        const std::size_t loads = client().calls("get_sales_policy").size();
        page = build();
        EXPECT_EQ(page->status(), "Loading...");
        EXPECT_EQ(page->status_label().cget("text"), ui::tr("Loading..."));
        EXPECT_EQ(client().calls("get_sales_policy").size(), loads)
            << "the constructor loads nothing";
        load(*page);
        poll_inputs();
        EXPECT_EQ(page->status(), "Not configured");
        EXPECT_EQ(page->status_label().cget("text"), ui::tr("Not configured"));
        for (const auto& [key, on] : page->forms().section_enabled) EXPECT_EQ(on.get(), "0") << key;
        EXPECT_EQ(page->preview()->get(),
                  ui::tr("No policy facts are configured. The AI will say these details are not "
                         "confirmed."));
        EXPECT_EQ(page->reload_button().cget("state"), "normal");

        page->save();
        const auto saves = client().calls("update_sales_policy");
        ASSERT_FALSE(saves.empty());
        // Every switch off: an empty document against version 0.
        EXPECT_EQ(saves.back().args[1], Record::object());
        EXPECT_EQ(saves.back().args[2], 0);
        page.reset();
    }
}

// A summary the store joins from values ("50 EGP · 2-4 أيام عمل") keeps each part whole in
// either interface: the days stay beside their words, the fee beside its currency.
TEST_F(SalesPoliciesPage, PreviewSummariesKeepEachPartInItsOwnOrder) {
    const std::string days = "2-4 \u0623\u064A\u0627\u0645 \u0639\u0645\u0644";
    for (const std::string locale : {"ar", "en"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        // Replaces only the preview rows. The rest of the view stays as the store answered it, so
        // the page accepts the load and draws this summary.
        client().edit_answers("get_sales_policy", [&](Record view) {
            view["preview"] =
                Record::array({{{"section", "Delivery"}, {"summary", "50 EGP \u00B7 " + days}}});
            return view;
        });
        page = build();
        load(*page);
        poll_inputs();
        // Reads what is drawn on the canvas, not the preview's stored text, because the order of
        // the drawn parts is what can go wrong.
        const std::string drawn = canvas_drawn_text(page->preview()->widget());
        // The days are laid out alone as right-to-left text and must appear as one unbroken run in
        // the drawn line. Had the fee or the separator been mixed into them, the run would not be
        // found.
        EXPECT_NE(drawn.find(tk::display_text(days, tk::BaseDirection::Rtl)), std::string::npos)
            << drawn;
        EXPECT_NE(drawn.find("50 EGP"), std::string::npos) << drawn;
        close_pages();
    }
}

TEST_F(SalesPoliciesPage, AFullDocumentComesBackAsTheSameCanonicalJsonInBothLanguages) {
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        page = build();
        load(*page);
        fill_everything(*page, locale);
        poll_inputs();
        EXPECT_EQ(page->status(), "Unsaved changes");
        // Taken before the save and compared further down with what a second page collects after
        // loading from the store, so a value lost or altered on the way out or back shows up as a
        // difference.
        const std::string sent = canonical_json(page->collect(), JsonEscape::Unicode);
        for (const char* category :
             {"delivery", "returns", "exchanges", "warranty", "payment", "promotions", "discount",
              "proof_claims", "service_promises"}) {
            EXPECT_NE(sent.find(std::string("\"") + category + "\":"), std::string::npos)
                << category;
        }
        page->save();
        poll_inputs();
        // Traces and box commands fired during the fill, and the inputs polled since.
        EXPECT_EQ(page->status(), "Saved") << last_box_message();
        EXPECT_EQ(page->status_label().cget("text"), ui::tr("Saved"));

        // Built while the first page is still open. It has none of that page's form state, so
        // whatever it shows came from its own load.
        second = build();
        load(*second);
        poll_inputs();
        EXPECT_EQ(second->status(), "Saved");
        EXPECT_EQ(canonical_json(second->collect(), JsonEscape::Unicode), sent);
        // The fee was typed as "50" but is read as a decimal, so it returns as "50.0". The day
        // count is a whole number and returns without a fraction.
        EXPECT_EQ(second->forms().vars.at("delivery_fee").get(), "50.0");
        EXPECT_EQ(second->forms().vars.at("exchanges_days").get(), "7");
        second.reset();
        page.reset();
    }
}

TEST_F(SalesPoliciesPage, NumberFieldsReadAsTheMerchantMeansThem) {
    struct Case {
        std::string text;
        bool whole;
        std::string result;  // canonical JSON, or the refusal message
    };
    // The same text can be good or bad depending on whole: "14.0" is refused as a day count but
    // accepted as an amount. The extremes are refused, not rounded: 1e400 is beyond the largest
    // double (about 1.8e308), 1e-400 is too small for one, and the twenty nines exceed a 64-bit
    // integer. "-0" is accepted, but loses its sign.
    const std::vector<Case> english{
        {"", true, "null"},
        {"   ", false, "null"},
        {"\u0661\u0664", true, "14"},
        {" \u0661\u0664.\u0665 ", false, "14.5"},
        {"\u0665\u0660\u066B\u0665", false, "50.5"},  // the Arabic decimal separator
        {"\u0665\u0660\u066B\u0665", true, "Return window must be a number."},
        {"\u06F1\u06F4", true, "14"},  // Extended Arabic-Indic
        {"1,5", false, "Return window must be a number."},
        {"14.0", true, "Return window must be a number."},
        {"14.0", false, "14.0"},
        {"-1", true, "Return window cannot be negative."},
        {"-0.5", false, "Return window cannot be negative."},
        {"1e400", false, "Return window must be a number."},
        {"1e400", true, "Return window must be a number."},
        {"99999999999999999999", true, "Return window must be a number."},
        {"nan", false, "Return window must be a number."},
        {"inf", false, "Return window must be a number."},
        {"1_000", false, "Return window must be a number."},
        {"25", false, "25.0"},
        {"25", true, "25"},
        {"+3", true, "3"},
        {"2.5e1", false, "25.0"},
        {"-0", false, "0.0"},
        {".5", false, "0.5"},
        {"5.", false, "5.0"},
        {"1e-400", false, "Return window must be a number."},
        {"1e", false, "Return window must be a number."},
    };
    for (const Case& c : english) {
        SCOPED_TRACE(c.text + (c.whole ? " whole" : " decimal"));
        // No flag says whether a case should be refused. A value returned where a message was
        // expected fails the first comparison, and a refusal where a value was expected fails the
        // second.
        try {
            const Record value = read_policy_number(c.text, "Return window", c.whole);
            EXPECT_EQ(canonical_json(value, JsonEscape::Unicode), c.result);
        } catch (const InvalidValue& e) {
            EXPECT_EQ(e.what(), c.result);
        }
    }
    use_language("ar");
    expect_error<InvalidValue>([] { read_policy_number("abc", "Delivery fee", false); },
                               ui::tr("Delivery fee") +
                                   " \u064A\u062C\u0628 \u0623\u0646 "
                                   "\u064A\u0643\u0648\u0646 "
                                   "\u0631\u0642\u0645\u064B\u0627.");
    // An ASCII minus before an Arabic-Indic three. It must be understood as minus three and
    // refused as negative, not rejected as something that is no number.
    expect_error<InvalidValue>(
        [] { read_policy_number("-\u0663", "Delivery fee", false); },
        ui::tr("Delivery fee") +
            " \u0644\u0627 \u064A\u0645\u0643\u0646 \u0623\u0646 \u064A\u0643\u0648\u0646 "
            "\u0633\u0627\u0644\u0628\u064B\u0627.");
}

// Three saves in a row on one page: two refused by the page's own checks, which must leave the
// call list empty, and a third that goes out.
TEST_F(SalesPoliciesPage, ARefusedNumberSendsNothingAndShowsTheSaveBox) {
    page = build();
    load(*page);
    page->forms().set_enabled("returns", true);
    // A whole-number field, so the fraction is refused even though its value is exactly fourteen.
    page->forms().vars.at("returns_days").set("14.0");
    page->save();
    EXPECT_TRUE(client().calls("update_sales_policy").empty());
    EXPECT_EQ(page->status(), "Error");
    EXPECT_EQ(last_box_title(), "Cannot save Sales Policies");
    EXPECT_EQ(last_box_message(), "Return window must be a number.");
    // Cash on delivery offered in Delivery but not ticked in Payments.
    page->forms().vars.at("returns_days").set("");
    page->forms().set_enabled("delivery", true);
    page->forms().set_enabled("payment", true);
    page->forms().choose_option("delivery_cod", "Available");
    page->save();
    EXPECT_EQ(last_box_message(), "Cash on Delivery choices in Delivery and Payments must match.");
    EXPECT_TRUE(client().calls("update_sales_policy").empty());
    // "Not confirmed" is no claim: nothing to cross-check.
    page->forms().choose_option("delivery_cod", "Not confirmed");
    page->save();
    // Exactly one call in total, which also confirms that the two refused saves sent nothing.
    EXPECT_EQ(client().calls("update_sales_policy").size(), 1u);
    EXPECT_EQ(page->status(), "Saved");
}

// A save that failed may still have reached the service, so repeating it with the same id lets the
// service recognise it. The test follows the id through a failure, an edit, a retry and a success.
TEST_F(SalesPoliciesPage, ARetryReusesTheRequestIdUntilTheDocumentChangesOrASaveSucceeds) {
    page = build();
    load(*page);
    page->forms().set_enabled("promises", true);
    page->forms().set_lines("promises", {"Reply within one hour"});
    // Makes only the next save throw. The client still records that call, which is why last_id can
    // read the id of a save that failed.
    auto fail = [this] {
        client().fail_next("update_sales_policy", [] { throw api::MerchantApiUnavailable(); });
    };
    auto last_id = [this] {
        // The recorded arguments include the document at 1, the version at 2 and the request id at
        // 3.
        return client().calls("update_sales_policy").back().args[3].get<std::string>();
    };
    fail();
    page->save();
    EXPECT_EQ(page->status(), "Error");
    EXPECT_EQ(last_box_message(), "The Merchant service is unavailable.");
    const std::string first = last_id();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Choosing another country or searching changes no mark.
    page->forms().regions->choose_country(0);
    page->forms().regions->set_search("x");
    fail();
    page->save();
    EXPECT_EQ(last_id(), first);
    // A changed document under the old id could be mistaken for a repeat of the first one, so this
    // edit must bring a new id.
    page->forms().set_lines("promises", {"Reply within two hours"});
    fail();
    page->save();
    const std::string changed = last_id();
    EXPECT_NE(changed, first);
    // No failure is armed this time, so the retry goes through with the id of the failed attempt.
    page->save();
    EXPECT_EQ(last_id(), changed) << "the same document retried";
    EXPECT_EQ(page->status(), "Saved");
    EXPECT_FALSE(page->pending_request_id().has_value());
    // The document is unchanged, but the last save succeeded and cleared the pending id, so this
    // one has to draw another.
    page->save();
    EXPECT_NE(last_id(), changed) << "after a success every save is new";
}

TEST_F(SalesPoliciesPage, SavingIsPaintedBeforeTheBlockingCall) {
    page = build();
    load(*page);
    // Tcl runs an "after idle" script only when idle work is processed. If the variable is already
    // 1 when the save's call begins, the page has flushed pending redraws, and "Saving..." was
    // painted with them.
    tk::interp().eval_trusted("set ::qv_idle_ran 0; after idle {set ::qv_idle_ran 1}");
    // Filled in during the call and checked after it, because by then the page has moved on to
    // another status and enabled the button again.
    std::string status_at_call, idle_at_call, button_at_call;
    // The save's call runs on this thread: what it finds is what the merchant sees.
    client().fail_next("update_sales_policy", [&] {
        status_at_call = page->status_label().cget("text");
        idle_at_call = *tk::interp().get_var("::qv_idle_ran");
        button_at_call = page->save_button().cget("state");
        // Ending the call with a failure also shows that the button is enabled again when a save
        // does not succeed.
        throw api::MerchantApiUnavailable();
    });
    page->save();
    EXPECT_EQ(status_at_call, "Saving...");
    EXPECT_EQ(idle_at_call, "1") << "pending redraws ran before the call";
    EXPECT_EQ(button_at_call, "disabled");
    EXPECT_EQ(page->save_button().cget("state"), "normal");
    EXPECT_EQ(page->status(), "Error");
}

TEST_F(SalesPoliciesPage, AVersionConflictFromAnotherContextAsksForAReload) {
    page = build();
    load(*page);
    // A second session with the same token, so both pages work on the same store. Its save moves
    // the stored version on, while the first page still holds the version it loaded.
    auto other_context =
        std::make_shared<signin::MerchantAppContext>(h().auth_service(), h().token());
    second = build(other_context);
    load(*second);
    second->forms().set_enabled("promises", true);
    second->forms().set_lines("promises", {"Saved elsewhere"});
    second->save();
    ASSERT_EQ(second->status(), "Saved");

    page->forms().set_enabled("promises", true);
    page->forms().set_lines("promises", {"Mine"});
    page->save();
    EXPECT_EQ(page->status(), "Conflict \u2014 reload required");
    EXPECT_EQ(last_box_title(), "Cannot save Sales Policies");
    EXPECT_EQ(last_box_message(), "This policy changed elsewhere. Reload it before saving again.");
    // A conflict keeps both the pending request id and the merchant's text. Only the reload below
    // clears the id and replaces the text.
    EXPECT_TRUE(page->pending_request_id().has_value());
    EXPECT_EQ(page->forms().lines("promises"), std::vector<std::string>{"Mine"});

    page->refresh();
    settle();
    clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    EXPECT_EQ(page->loaded_version(), second->loaded_version());
    EXPECT_FALSE(page->pending_request_id().has_value());
    EXPECT_EQ(page->forms().lines("promises"), std::vector<std::string>{"Saved elsewhere"});
}

// Covers when showing the page starts a load: after a failed one it does, while one is running or
// after one has succeeded it does not.
TEST_F(SalesPoliciesPage, OneLoadAtATimeAndAFailedFirstLoadLoadsAgainOnShow) {
    page = build();
    client().fail_next("get_sales_policy", [] { throw api::MerchantApiUnavailable(); });
    load(*page);
    EXPECT_EQ(page->status(), "Error");
    EXPECT_EQ(last_box_title(), "Cannot load Sales Policies");
    EXPECT_FALSE(page->loaded_once());

    // Holds the coming load in flight, so the checks below see the page while it is waiting for
    // its answer.
    client().hold("get_sales_policy");
    page->set_active(false);
    page->set_active(true);
    ASSERT_TRUE(client().wait_until_held("get_sales_policy"));
    EXPECT_EQ(page->reload_button().cget("state"), "disabled");
    EXPECT_EQ(page->save_button().cget("state"), "disabled");
    // Reload and another showing, both while a load is running. Neither may start a second one.
    page->refresh();
    page->set_active(true);
    clock->advance(200);  // the queue stays empty meanwhile
    EXPECT_TRUE(page->refresh_running());
    client().release_all();
    settle();
    clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    // Two calls altogether: the first that failed and the one that was held. The refresh and the
    // repeated showing added none.
    EXPECT_EQ(client().calls("get_sales_policy").size(), 2u);
    EXPECT_EQ(page->status(), "Not configured");
    EXPECT_TRUE(page->loaded_once());
    page->set_active(true);
    EXPECT_EQ(client().calls("get_sales_policy").size(), 2u) << "after a success only Reload loads";
}

// The page is destroyed before the answer is released, so the answer has nobody to go to. The
// clock then moves 200 ms, ten queue intervals, giving a look that was still scheduled the chance
// to run. Nothing may be shown.
TEST_F(SalesPoliciesPage, AnAnswerArrivingAfterThePageWasDroppedFindsItGone) {
    page = build();
    client().hold("get_sales_policy");
    page->set_active(true);
    ASSERT_TRUE(client().wait_until_held("get_sales_policy"));
    page.reset();  // the shell drops the page on a store-profile change
    client().release_all();
    settle();
    clock->advance(200);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(SalesPoliciesPage, OfferAndClaimIdsFollowTheirTextsAndSetAsideRecordsComeBack) {
    page = build();
    load(*page);
    auto& f = page->forms();
    f.set_enabled("offers", true);
    std::vector<std::string> offers;
    // Two more than the ten that are sent, so the cut can be seen in the document and, after the
    // save, in the form as well.
    for (int i = 1; i <= 12; ++i) offers.push_back("Offer " + std::to_string(i));
    f.set_lines("promotions", offers);
    const Record document = page->collect();
    ASSERT_EQ(document["promotions"].size(), 10u) << "only the first ten lines are sent";
    // The id is the prefix plus the first sixteen hex digits of the text's SHA-256, so the same
    // text gets the same id each time. Six characters and sixteen digits make the length of 22
    // checked below.
    EXPECT_EQ(document["promotions"][0]["id"], "offer_" + sha256_hex("Offer 1").substr(0, 16));
    EXPECT_EQ(document["promotions"][0]["id"].get<std::string>().size(), 22u);
    EXPECT_FALSE(document.contains("discount")) << "Not configured writes no discount";
    page->save();
    EXPECT_EQ(f.lines("promotions").size(), 10u) << "the rest are gone after the save";

    // Stored inactive promotions and claims, and more than three active claims.
    Record policy = {
        {"promotions", {{{"id", "old_one"}, {"claim", "Summer sale"}, {"active", false}}}},
        {"proof_claims", Record::array()}};
    for (int i = 1; i <= 4; ++i) {
        policy["proof_claims"].push_back({{"id", "claim_" + std::to_string(i)},
                                          {"claim", "Claim " + std::to_string(i)},
                                          {"evidence_type", "CERTIFICATION"},
                                          {"active", true}});
    }
    policy["proof_claims"].push_back({{"id", "claim_off"},
                                      {"claim", "Old claim"},
                                      {"evidence_type", "OTHER"},
                                      {"active", false}});
    // Stored through the session without the page knowing. It uses the version the page has
    // loaded, and the page sees the result only after the refresh.
    context()->update_sales_policy(policy, page->loaded_version(), "seed-policy-1");
    page->refresh();
    settle();
    clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    // The switch is on although no line is shown: the only stored promotion is inactive, so the
    // form keeps it aside and collect() returns it under its old id.
    EXPECT_EQ(page->forms().enabled("offers"), true);
    EXPECT_TRUE(f.lines("promotions").empty());
    EXPECT_EQ(f.proof_rows[2].claim.get(), "Claim 3");
    EXPECT_EQ(f.proof_rows[2].evidence.get(), "Certification");
    const Record again = page->collect();
    ASSERT_EQ(again["promotions"].size(), 1u);
    EXPECT_EQ(again["promotions"][0]["id"], "old_one");
    std::vector<std::string> ids;
    for (const Record& claim : again["proof_claims"]) ids.push_back(claim["id"]);
    // Claims 1 to 3 fill the three rows and get ids made from their text, replacing the stored
    // claim_1 to claim_3. The fourth active claim has no row, so it is set aside with the inactive
    // one, and both keep their stored ids and follow the rows.
    EXPECT_EQ(ids, (std::vector<std::string>{"proof_" + sha256_hex("Claim 1").substr(0, 16),
                                             "proof_" + sha256_hex("Claim 2").substr(0, 16),
                                             "proof_" + sha256_hex("Claim 3").substr(0, 16),
                                             "claim_4", "claim_off"}));
    // Two identical offer lines give one id twice: the service refuses the document.
    f.set_lines("promotions", {"Same", "Same"});
    page->save();
    EXPECT_EQ(page->status(), "Error");
    EXPECT_EQ(last_box_title(), "Cannot save Sales Policies");
}

TEST_F(SalesPoliciesPage, InactiveOnlyClaimsLoadOffAndSetAsidePromotionsCountTowardTheLimit) {
    page = build();
    load(*page);
    const Record policy = {
        {"proof_claims",
         {{{"id", "old_claim"}, {"claim", "Old"}, {"evidence_type", "OTHER"}, {"active", false}}}},
        {"promotions", {{{"id", "old_offer"}, {"claim", "Winter sale"}, {"active", false}}}}};
    context()->update_sales_policy(policy, page->loaded_version(), "seed-policy-2");
    page->refresh();
    settle();
    clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    auto& f = page->forms();
    EXPECT_FALSE(f.enabled("proof")) << "no active claim";
    EXPECT_TRUE(f.enabled("offers")) << "a stored promotion, active or not";
    // With the category switched off, the set-aside claim is left out of the document too.
    EXPECT_FALSE(page->collect().contains("proof_claims"));
    // Ten active lines and the set-aside one make eleven: the service refuses them.
    std::vector<std::string> offers;
    for (int i = 1; i <= 10; ++i) offers.push_back("Offer " + std::to_string(i));
    f.set_lines("promotions", offers);
    // Ten typed lines plus the set-aside promotion. The page does not trim the total, so the limit
    // is applied by the service when the document is saved.
    ASSERT_EQ(page->collect()["promotions"].size(), 11u);
    page->save();
    EXPECT_EQ(page->status(), "Error");
    EXPECT_EQ(last_box_title(), "Cannot save Sales Policies");
}

TEST_F(SalesPoliciesPage, EmptySwitchedOnCategoriesAndTheStoreCurrencyAtSaving) {
    page = build();
    load(*page);
    for (auto& [key, on] : page->forms().section_enabled) on.set("1");
    // Changed directly in the database after the page has loaded, so the document must take the
    // currency the session reports now, not one remembered from the load.
    sql_run("UPDATE stores SET currency = 'SAR' WHERE id = ?", {h().store_id()});
    Record store = *context()->active_store();
    const Record document = page->collect();
    EXPECT_EQ(document["delivery"]["fee_currency"], store["currency"]);
    // An empty fee is sent as null, which keeps "not stated" apart from a fee of zero.
    EXPECT_TRUE(document["delivery"]["fee_amount"].is_null());
    EXPECT_EQ(document["warranty"]["type"], "NONE");
    page->save();
    EXPECT_EQ(page->status(), "Saved") << last_box_message();
    // These categories stay on after a save with nothing filled in, while the three below, which
    // consist only of lists, come back switched off when their lists are empty.
    for (const char* on : {"delivery", "returns", "exchanges", "warranty", "payment"}) {
        EXPECT_TRUE(page->forms().enabled(on)) << on;
    }
    for (const char* off : {"offers", "proof", "promises"}) {
        EXPECT_FALSE(page->forms().enabled(off)) << off;
    }
}

}  // namespace
}  // namespace quilvane::testing

namespace quilvane::testing {
namespace {

// A load's answer fills only what the merchant has not edited since the form was last
// filled: the first load, which nobody asked to replace his typing, keeps every edit made
// while it ran; "Reload" gives up the form as it was when pressed, yet keeps what is typed
// while its load runs.
TEST_F(SalesPoliciesPage, ALoadAnswerKeepsWhatWasTypedWhileItRan) {
    // The first page only puts a full policy in the store. The second is then loaded three times:
    // with edits made during its first load, with one edit made during a reload, and with none.
    page = build();
    load(*page);
    fill_everything(*page, "stored");
    page->save();
    ASSERT_EQ(page->status(), "Saved") << last_box_message();
    const auto cairo = ui::find_region_key(ui::canonical_delivery_region(kEgypt, kCairo));
    ASSERT_TRUE(cairo.has_value());
    // Lets the held load finish and be taken in. The order is release, wait, then move the clock,
    // since the queue is looked at only when the clock moves. A failed assertion leaves the
    // lambda, not the test.
    auto answer = [this](SalesPoliciesTab& p) {
        client().release("get_sales_policy");
        settle();
        clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
        ASSERT_FALSE(p.refresh_running());
    };

    // Held before the page is shown, so the typing below happens while the first load is still
    // running.
    client().hold("get_sales_policy");
    second = build();
    second->set_active(true);
    ASSERT_TRUE(client().wait_until_held("get_sales_policy"));
    auto& f = second->forms();
    f.set_enabled("promises", true);
    f.set_lines("promises", {"Typed while loading"});
    f.vars.at("delivery_fee").set("75");
    // Cairo is stored as available, so this mark contradicts the coming answer. Keeping it reads
    // as -1; after the reload the stored mark reads as 1.
    mark_region(*second, kCairo, false);
    answer(*second);
    EXPECT_EQ(f.lines("promises"), std::vector<std::string>{"Typed while loading"});
    EXPECT_EQ(f.vars.at("delivery_fee").get(), "75");
    EXPECT_EQ(f.regions->mark(*cairo), -1);
    EXPECT_EQ(f.vars.at("warranty_duration").get(), "One year") << "untouched fields fill";
    EXPECT_EQ(f.vars.at("returns_days").get(), "14");
    EXPECT_TRUE(f.enabled("delivery"));
    // The form now mixes stored values with the merchant's edits, so it differs from the policy it
    // has just loaded.
    EXPECT_EQ(second->status(), "Unsaved changes");
    EXPECT_EQ(second->loaded_version(), page->loaded_version());

    client().hold("get_sales_policy");
    second->refresh();
    ASSERT_TRUE(client().wait_until_held("get_sales_policy"));
    // Typed after the reload was pressed, so it must survive. The promises, the fee and the Cairo
    // mark were edited before the press and are given up.
    f.vars.at("delivery_window").set("Typed during the reload");
    answer(*second);
    EXPECT_EQ(f.lines("promises"),
              (std::vector<std::string>{"Reply within one hour", "Careful packing"}));
    EXPECT_EQ(f.vars.at("delivery_fee").get(), "50.0");
    EXPECT_EQ(f.regions->mark(*cairo), 1);
    EXPECT_EQ(f.vars.at("delivery_window").get(), "Typed during the reload");
    EXPECT_EQ(second->status(), "Unsaved changes");

    // Nothing is typed during this reload, so every field comes from the store and the page ends
    // as saved.
    second->refresh();
    settle();
    clock->advance(ui::pages::POLICY_QUEUE_POLL_MS);
    EXPECT_EQ(f.vars.at("delivery_window").get(), "2-3 days");
    EXPECT_EQ(second->status(), "Saved");
}

// At the page's width in the smallest window, in both languages: every status is read
// whole on its own line (neither cut by the display layer nor clipped by the layout), and
// Save and Reload never move whatever it says.
TEST_F(SalesPoliciesPage, SaveAndReloadStayInPlaceWhateverTheStatusSays) {
    // Far longer than the page's own statuses, to show that wrapping or growth of the label does
    // not push the buttons.
    const std::string long_status(
        "The sales policy could not be saved because the server answered with a very long "
        "explanation that goes on and on");
    harness_options.geometry = "970x720+0+0";  // 1180 less the sidebar
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        open_store();
        page = build();
        load(*page);
        tk::interp().update();
        const tk::Widget save = page->save_button();
        const tk::Widget reload = page->reload_button();
        const tk::Widget label = page->status_label();
        const tk::Widget window = h().window();
        // Measured after the load and a Tk update, when the layout has settled. Each status below
        // is compared with these positions, not with the one before it, so small shifts cannot add
        // up unnoticed.
        const int save_x = save.rootx();
        const int save_y = save.rooty();
        const int reload_x = reload.rootx();
        const int reload_y = reload.rooty();
        for (const std::string& status :
             {std::string("Saved"), std::string("Conflict \u2014 reload required"),
              std::string("Unsaved changes"), std::string("Not configured"),
              std::string("Loading..."), std::string("Saving..."), long_status, std::string(""),
              std::string("Error")}) {
            SCOPED_TRACE(status);
            page->set_status(status);
            // Tk recomputes the layout only when its events are processed. Without this the
            // positions read below would still be those of the previous status.
            tk::interp().update();
            EXPECT_EQ(save.rootx(), save_x);
            EXPECT_EQ(save.rooty(), save_y);
            EXPECT_EQ(reload.rootx(), reload_x);
            EXPECT_EQ(reload.rooty(), reload_y);
            EXPECT_EQ(page->status(), status);
            EXPECT_EQ(label.cget("text"), ui::tr(status));
            // Text can be lost in two ways: the display layer may shorten it, or the layout may
            // give the label less room than it asks for. A label that requests 300 pixels and gets
            // 240 is clipped although its text is complete, hence the size checks as well.
            EXPECT_FALSE(tk::shows_cut_text(label)) << "the status is shown whole";
            EXPECT_GE(label.width(), label.reqwidth()) << "the layout clips the status";
            EXPECT_GE(label.height(), label.reqheight());
            // Both side edges are checked, because a label can have its full width and still run
            // off the window, on either side.
            EXPECT_GE(label.rootx(), window.rootx());
            EXPECT_LE(label.rootx() + label.width(), window.rootx() + window.width());
        }
        page.reset();
    }
}

}  // namespace
}  // namespace quilvane::testing
