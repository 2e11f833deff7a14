/*
 * Drives the store settings page through loading, editing, saving and logo upload, and checks the
 * form, the boxes shown and what was stored. A test seeds a profile, opens the page and lets
 * settle() deliver the worker's answer before it reads the fields; save and upload are checked as
 * soon as their call returns. Several tests deliver answers late or out of order on purpose, by
 * holding a call at the client or by running workers inline so that the answer waits in the event
 * queue. These pin down which answer may paint the form and which typed text must survive it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/components/async_action.hpp"
#include "app/ui/pages/store_settings_tab.hpp"
#include "app/ui/tk/file_dialog.hpp"
#include "tests/ui/pages/settings/logo_files.hpp"
#include "tests/ui/pages/settings/settings_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::StoreSettingsTab;

class StoreSettingsPage : public SettingsPageTest {
  protected:
    // Returns with the load begun but its answer not yet shown, so a test can act in between. Use
    // open_loaded() when the form must be filled first.
    StoreSettingsTab& open(std::optional<ui::PageCallbacks> callbacks = std::nullopt) {
        page = std::make_unique<StoreSettingsTab>(page_context(std::move(callbacks)));
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        return *page;
    }
    StoreSettingsTab& open_loaded(std::optional<ui::PageCallbacks> callbacks = std::nullopt) {
        StoreSettingsTab& made = open(std::move(callbacks));
        settle();
        return made;
    }
    // The page must outlive its running workers and be gone before the harness is, hence settle,
    // reset, then the base class.
    void TearDown() override {
        settle();
        page.reset();
        SettingsPageTest::TearDown();
    }
    // Read from the table itself, so it shows what was really saved, whatever the page or the
    // context displays.
    std::string stored_name() const {
        return sql_scalar("SELECT name FROM stores WHERE id = ?", {store_id}).as_text();
    }
    // Looks the label up by its code because labels change with the interface language. A code
    // that is not in the list leaves the choice as it was.
    void choose_currency(const std::string& code) {
        for (const auto& [label, known] : ui::pages::store_currency_labels()) {
            if (known == code) ui::tk::Combobox(page->currency_list()).set(label);
        }
    }
    std::unique_ptr<StoreSettingsTab> page;
};

TEST_F(StoreSettingsPage, LoadsOnAWorkerThenShowsEveryFieldAndTheCurrencyLabel) {
    seed_full_profile("EGP");
    StoreSettingsTab& shown = open();
    // The answer is handed back on the interface thread, which has not run its events yet, so
    // these two checks cannot lose a race with the worker.
    EXPECT_TRUE(shown.loading());
    EXPECT_TRUE(shown.refresh_button().is_loading());
    shown.refresh();  // dropped while the load runs
    settle();
    EXPECT_FALSE(shown.loading());
    EXPECT_FALSE(shown.refresh_button().is_loading());
    EXPECT_EQ(shown.refresh_button().cget("text"), "Refresh");
    // The order must follow STORE_PROFILE_FIELDS, since the loop below pairs the two lists by
    // index.
    const std::array<const char*, 7> expected{"Nile Crafts",
                                              "Nile Crafts LLC",
                                              "+20 100 555 0101",
                                              "billing@nile.example",
                                              "12 Tahrir Square, Cairo",
                                              "TRN-4455",
                                              "NIL"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown.field_text(ui::pages::STORE_PROFILE_FIELDS[i]), expected[i]);
    }
    EXPECT_EQ(shown.currency_list().get(), "Egyptian Pound (EGP)");
    EXPECT_EQ(shown.chosen_currency_code(), "EGP");
    const auto listed = shown.currency_list().values();
    // The supported currencies alone; a stored code outside them adds one more entry, as the edge
    // cases below show.
    ASSERT_EQ(listed.size(), 23u);
    EXPECT_EQ(listed.front(), "US Dollar (USD)");
    EXPECT_EQ(shown.logo_text(), "No logo uploaded");
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(StoreSettingsPage, CurrencyLabelsNameTheCurrencyInTheInterfaceLanguage) {
    use_language("ar");
    seed_full_profile("SAR");
    StoreSettingsTab& shown = open_loaded();
    EXPECT_EQ(shown.currency_list().get(), "الريال السعودي (SAR)");
    // Read-only, so a currency can be picked from the list but not typed.
    EXPECT_EQ(shown.currency_list().cget("state"), "readonly");
}

// What a stored profile shows, case by case.
TEST_F(StoreSettingsPage, StoredProfileEdgesShowAsTheyShould) {
    struct Case {
        const char* name;
        std::function<void()> seed;
        const char* shown_currency;  // the drop-down's text
        bool extra_first;            // an extra label leads the list
        const char* tax_number;
    };
    // The first three write the code straight to the table, past the service, to get values the
    // page would not send itself. A lower-case code is matched to its label, while an empty or
    // unknown one gets a leading entry that asks for a choice.
    const std::vector<Case> cases{
        {"unsupported code",
         [&] { sql_run("UPDATE stores SET currency = 'XYZ' WHERE id = ?", {store_id}); },
         "XYZ \u2014 Choose a supported Store currency", true, "TRN-4455"},
        {"empty code", [&] { sql_run("UPDATE stores SET currency = '' WHERE id = ?", {store_id}); },
         "\u2014 \u2014 Choose a supported Store currency", true, "TRN-4455"},
        {"lower-case code",
         [&] { sql_run("UPDATE stores SET currency = 'sar' WHERE id = ?", {store_id}); },
         "Saudi Riyal (SAR)", false, "TRN-4455"},
        {"no tax number",
         [&] {
             // The tax number is three blanks, and the form is expected to show it as empty.
             context->update_store_profile(Record{{"store_name", "Nile Crafts"},
                                                  {"invoice_name", ""},
                                                  {"phone", ""},
                                                  {"email", ""},
                                                  {"address", ""},
                                                  {"tax_number", "   "},
                                                  {"invoice_prefix", ""},
                                                  {"currency", "EGP"}});
         },
         "Egyptian Pound (EGP)", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the whole profile first, so each case differs from it only by its own seed and
        // no earlier case shows through.
        seed_full_profile("EGP");
        c.seed();
        StoreSettingsTab& shown = open_loaded();
        EXPECT_EQ(shown.currency_list().get(), c.shown_currency);
        const auto listed = shown.currency_list().values();
        EXPECT_EQ(listed.size(), c.extra_first ? 24u : 23u);
        // Compares two truths: the first entry is the shown text exactly when an extra label was
        // added. For "Egyptian Pound (EGP)" the first entry is the US dollar, so both sides are
        // false.
        EXPECT_EQ(listed.front() == c.shown_currency, c.extra_first);
        EXPECT_EQ(shown.field_text("tax_number"), c.tax_number);
        page.reset();
    }
}

TEST_F(StoreSettingsPage, UnsupportedCurrencyRefusesTheSaveBeforeSending) {
    seed_full_profile("EGP");
    sql_run("UPDATE stores SET currency = 'XYZ' WHERE id = ?", {store_id});
    int changed = 0;
    StoreSettingsTab& shown = open_loaded(
        ui::PageCallbacks{.on_store_profile_changed = [&](const Record&) { ++changed; }});
    shown.set_field_text("store_name", "Renamed Store");
    // Drops the calls recorded so far, so the zero below speaks of this save alone.
    client().forget_calls();
    shown.save();
    // The refusal comes from the page itself: nothing was sent, which the unchanged stored name
    // confirms.
    EXPECT_EQ(client().count("update_store_profile"), 0u);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "error");
    EXPECT_EQ(boxes->shown[0].title, "Cannot save store settings");
    EXPECT_EQ(boxes->shown[0].message, "Choose the Store currency before saving.");
    EXPECT_EQ(stored_name(), "Nile Crafts");
    EXPECT_EQ(changed, 0);

    // The name is not typed again. That "Renamed Store" is stored now shows the refused save left
    // the form's text in place.
    choose_currency("SAR");
    shown.save();
    EXPECT_EQ(stored_name(), "Renamed Store");
    EXPECT_EQ(changed, 1);
}

TEST_F(StoreSettingsPage, SaveSendsTheTextsAsTypedThenRendersTellsTheShellAndConfirms) {
    seed_full_profile("EGP");
    std::vector<Record> told;
    std::vector<std::size_t> boxes_when_told;
    StoreSettingsTab& shown =
        open_loaded(ui::PageCallbacks{.on_store_profile_changed = [&](const Record& p) {
            // Keeps the profile and also how many boxes were up at that moment; a zero proves the
            // callback ran before the confirmation.
            told.push_back(p);
            boxes_when_told.push_back(boxes->shown.size());
        }});
    shown.set_field_text("store_name", "  Nile Crafts & Co  ");
    // An empty prefix is sent as it is; the answer brings back the default "INV" that the form
    // must then show.
    shown.set_field_text("invoice_prefix", "");
    choose_currency("SAR");
    shown.save();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["store_name"], "Nile Crafts & Co");
    EXPECT_EQ(told[0]["currency"], "SAR");
    EXPECT_EQ(boxes_when_told[0], 0u) << "the shell hears of the save before the box";
    // The form shows the service's answer: trimmed, and the default prefix.
    EXPECT_EQ(shown.field_text("store_name"), "Nile Crafts & Co");
    EXPECT_EQ(shown.field_text("invoice_prefix"), "INV");
    EXPECT_EQ(shown.currency_list().get(), "Saudi Riyal (SAR)");
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "info");
    EXPECT_EQ(boxes->shown[0].title, "Store settings");
    EXPECT_EQ(boxes->shown[0].message, "Store settings were saved.");
    // The session's own copy of the active store has to follow the save too, or other users of
    // this context would go on showing the old name and currency.
    const auto active = context->active_store();
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ((*active)["name"], "Nile Crafts & Co");
    EXPECT_EQ((*active)["currency"], "SAR");
}

TEST_F(StoreSettingsPage, RefusedSaveShowsTheServiceMessageAndKeepsTheInput) {
    seed_full_profile("EGP");
    int changed = 0;
    StoreSettingsTab& shown = open_loaded(
        ui::PageCallbacks{.on_store_profile_changed = [&](const Record&) { ++changed; }});
    // The blank and the exclamation mark break the service's rule. The phone is edited as well, to
    // show that valid input next to the bad field is not lost either.
    shown.set_field_text("invoice_prefix", "bad prefix!");
    shown.set_field_text("phone", "+20 111");
    shown.save();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot save store settings");
    EXPECT_EQ(boxes->shown[0].message,
              "Invoice prefix may contain letters, numbers, dashes and underscores only.");
    EXPECT_EQ(shown.field_text("invoice_prefix"), "bad prefix!");
    EXPECT_EQ(shown.field_text("phone"), "+20 111");
    EXPECT_EQ(changed, 0);
}

TEST_F(StoreSettingsPage, FailedLoadShowsItsBoxAndLeavesTheForm) {
    seed_full_profile("EGP");
    StoreSettingsTab& shown = open_loaded();
    // Typed before the refresh, so a successful load would replace it; it must stay because this
    // load fails.
    shown.set_field_text("phone", "typed");
    client().fail_next("get_store_profile", 503, "service_unavailable",
                       "The store service is unavailable.");
    shown.refresh();
    settle();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "error");
    EXPECT_EQ(boxes->shown[0].title, "Cannot load store settings");
    EXPECT_EQ(boxes->shown[0].message, "The store service is unavailable.");
    EXPECT_EQ(shown.field_text("phone"), "typed");
    // A failure has to end the loading state like a success does, otherwise refresh() would go on
    // being dropped.
    EXPECT_FALSE(shown.loading());
    EXPECT_FALSE(shown.refresh_button().is_loading());
}

// A load that ends after a save is dropped: its answer was read before the save.
TEST_F(StoreSettingsPage, LoadHeldOpenAcrossASaveIsDropped) {
    seed_full_profile("EGP");
    {
        // The load reads the profile now; its answer waits in the event queue.
        ui::components::InlineWorkers inline_workers;
        // The inline workers matter only while the page is opened. After this block the answer is
        // already read and waits to be delivered.
        open();
    }
    ASSERT_TRUE(page->loading());
    page->set_field_text("store_name", "Fresh Name");
    page->set_field_text("phone", "+20 122 000");
    // The form has not been filled yet, so a currency must be chosen here or the page would refuse
    // the save.
    choose_currency("EGP");
    page->save();
    EXPECT_FALSE(page->loading()) << "the save's render ends the loading state";
    EXPECT_FALSE(page->refresh_button().is_loading());
    // Delivers the waiting answer, which still holds "Nile Crafts" and the seeded phone. The
    // checks below fail if it is painted.
    settle();
    EXPECT_EQ(page->field_text("store_name"), "Fresh Name");
    EXPECT_EQ(page->field_text("phone"), "+20 122 000");
    EXPECT_EQ(stored_name(), "Fresh Name");
}

// The save's render lets a new load start; the older answer must not end the newer
// load's busy state nor paint over it.
TEST_F(StoreSettingsPage, OnlyTheNewestLoadIsRendered) {
    seed_full_profile("EGP");
    ui::components::InlineWorkers inline_workers;
    open();  // load 1 reads "Nile Crafts"
    page->set_field_text("store_name", "Second");
    choose_currency("EGP");
    page->save();  // stored "Second"
    // Written behind the page's back, so the three names tell the sources apart: "Nile Crafts" is
    // load 1, "Second" the save and "Third" load 2.
    sql_run("UPDATE stores SET name = 'Third' WHERE id = ?", {store_id});
    // Runs between the two answers: load 1 has been handed back, load 2 not yet.
    bool busy_between = false;
    // The place in the queue is the point: load 1's answer is already waiting and load 2's is not,
    // so this probe runs after the first and before the second.
    ui::post([&] { busy_between = page->loading() && page->refresh_button().is_loading(); });
    page->refresh();  // load 2 reads "Third"
    ASSERT_TRUE(page->loading());
    // Runs the queue in order: the old answer, the probe, then the new answer. Only the last may
    // fill the form and end the busy state.
    settle();
    EXPECT_TRUE(busy_between) << "the older answer ended the newer load's busy state";
    EXPECT_EQ(page->field_text("store_name"), "Third");
    EXPECT_FALSE(page->loading());
    EXPECT_FALSE(page->refresh_button().is_loading());
}

TEST_F(StoreSettingsPage, AnswerAfterThePageIsGoneIsDropped) {
    seed_full_profile("EGP");
    {
        ui::components::InlineWorkers inline_workers;
        open();
    }
    // The answer is already queued at this point, so settling below delivers it with no page left
    // to take it.
    page.reset();
    settle();
    EXPECT_TRUE(boxes->shown.empty());
}

// One file offered as a logo. The bytes come from a function, so the large images are built when
// their case runs and can be built again for the comparison with the stored logo.
struct LogoCase {
    const char* name;
    const char* file;
    std::function<std::string()> bytes;
    const char* error;         // empty: sent and stored
    const char* content_type;  // stored type when sent
};

TEST_F(StoreSettingsPage, LogoFilesAreCheckedOnThePageBeforeSending) {
    // The limit is 2 x 1024 x 1024 = 2,097,152 bytes and is itself allowed. For that size
    // padded_png adds 2,097,073 bytes of filler to its 67 bytes of image and 12 of chunk framing.
    // The other cases show that the extension is matched without regard to case, and that a PNG
    // without one is refused.
    const std::vector<LogoCase> cases{
        {"exactly 2 MB", "logo.png", [] { return padded_png(2'097'152); }, "", "image/png"},
        {"one byte more", "big.png", [] { return padded_png(2'097'153); },
         "The logo must be 2 MB or smaller.", ""},
        {"capital extension", "LOGO.PNG", [] { return padded_png(0); }, "", "image/png"},
        {"jpeg", "photo.Jpeg", [] { return tiny_jpeg(); }, "", "image/jpeg"},
        {"camera name", "DSC_0001.JPG", [] { return tiny_jpeg(); }, "", "image/jpeg"},
        {"gif", "logo.gif", [] { return tiny_gif(); }, "Choose a PNG or JPEG image.", ""},
        {"no extension", "logo", [] { return padded_png(0); }, "Choose a PNG or JPEG image.", ""},
    };
    seed_full_profile("EGP");
    for (const LogoCase& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettingsTab& shown = open_loaded();
        // An earlier case may have stored a logo, so a refused file is compared with the line
        // shown before it and not with "No logo uploaded".
        const std::string before = shown.logo_text();
        boxes->shown.clear();
        shown.upload_logo_file(write_file(c.file, c.bytes()));
        ASSERT_EQ(boxes->shown.size(), 1u);
        // An empty `error` marks a file that must be accepted. It is made a string first because
        // comparing the bare pointers would not compare the text.
        if (std::string(c.error).empty()) {
            EXPECT_EQ(boxes->shown[0].kind, "info");
            EXPECT_EQ(boxes->shown[0].title, "Invoice logo");
            EXPECT_EQ(boxes->shown[0].message, "The store logo was uploaded successfully.");
            EXPECT_EQ(shown.logo_text(), c.file);
            const auto logo = context->get_store_logo_content();
            EXPECT_EQ(logo.content_type, c.content_type);
            // Reads the logo back through the context and compares every byte, padding included,
            // so an upload that cut or re-encoded the file would fail.
            EXPECT_EQ(logo.data, c.bytes());
        } else {
            EXPECT_EQ(boxes->shown[0].kind, "error");
            EXPECT_EQ(boxes->shown[0].title, "Cannot upload logo");
            EXPECT_EQ(boxes->shown[0].message, c.error);
            EXPECT_EQ(shown.logo_text(), before);
        }
        page.reset();
    }
}

TEST_F(StoreSettingsPage, UnreadableLogoFileShowsTheReadError) {
    seed_full_profile("EGP");
    StoreSettingsTab& shown = open_loaded();
    // This name was not written to the test's folder. The extension is a permitted one, so it is
    // the reading that fails, and the message has to name the file.
    shown.upload_logo_file((files_.path() / "missing.png").string());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].title, "Cannot upload logo");
    EXPECT_NE(boxes->shown[0].message.find("missing.png"), std::string::npos);
}

// The upload's answer changes the logo's line only: what the merchant typed and has not
// saved stays in the form, in both languages, and a later save sends it.
TEST_F(StoreSettingsPage, UploadChangesOnlyTheLogoLineAndKeepsUnsavedEdits) {
    seed_full_profile("EGP");
    // The address mixes Arabic and Latin text, and none of the four values equals its seeded one,
    // so a form refilled by the upload would be noticed.
    const std::vector<std::pair<const char*, const char*>> typed{
        {"phone", "+20 122 333 4444"},
        {"email", "orders@nile.example"},
        {"address", "\u0634\u0627\u0631\u0639 \u0627\u0644\u0646\u064a\u0644 7, Giza"},
        {"tax_number", "TRN-9001"}};
    for (const std::string locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        StoreSettingsTab& shown = open_loaded();
        // Typed after the load and before the upload, which is what makes them unsaved edits.
        for (const auto& [field, text] : typed) shown.set_field_text(field, text);
        boxes->shown.clear();
        shown.upload_logo_file(write_file("logo-" + locale + ".png", padded_png(0)));
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].kind, "info");
        EXPECT_EQ(shown.logo_text(), "logo-" + locale + ".png");
        for (const auto& [field, text] : typed) EXPECT_EQ(shown.field_text(field), text) << field;
        EXPECT_EQ(shown.field_text("store_name"), "Nile Crafts");
        EXPECT_EQ(shown.chosen_currency_code(), "EGP");
        // Asks the service directly. The seeded phone proves that the upload did not carry the
        // form's text along with it.
        const Record stored = harness_->service_client().get_store_profile(token, store_id);
        EXPECT_EQ(stored.at("phone"), "+20 100 555 0101") << "nothing typed was saved";
        shown.save();
        const Record saved = harness_->service_client().get_store_profile(token, store_id);
        for (const auto& [field, text] : typed) EXPECT_EQ(saved.at(field), text) << field;
        // The save above stored the typed values. Without this the Arabic pass would find them
        // already in the profile, and its check for the seeded phone would fail.
        seed_full_profile("EGP");
        page.reset();
    }
}

// A load's answer fills only the fields the merchant has not edited since the form last
// showed a profile; Refresh gives up what the form held when it was pressed, not what is
// typed while its load runs. A load begun before an upload leaves the logo's line alone.
TEST_F(StoreSettingsPage, ALateLoadAnswerKeepsWhatWasTypedMeanwhile) {
    seed_full_profile("EGP");
    // Must be set before the page opens, because the load begins when the page is made.
    client().hold("get_store_profile");
    StoreSettingsTab& shown = open();
    // Waits until the worker has reached the held call, so what follows is certain to happen while
    // the load is running.
    ASSERT_TRUE(client().wait_until_held("get_store_profile"));
    shown.set_field_text("phone", "+20 155 000 1111");
    shown.set_field_text("email", "typed@nile.example");
    choose_currency("SAR");
    // The held load began before this upload, so its answer must not be allowed to put an older
    // logo line back.
    shown.upload_logo_file(write_file("early.png", padded_png(0)));
    ASSERT_EQ(shown.logo_text(), "early.png");
    client().release("get_store_profile");
    settle();
    EXPECT_EQ(shown.field_text("phone"), "+20 155 000 1111");
    EXPECT_EQ(shown.field_text("email"), "typed@nile.example");
    EXPECT_EQ(shown.chosen_currency_code(), "SAR");
    EXPECT_EQ(shown.field_text("address"), "12 Tahrir Square, Cairo") << "untouched fields fill";
    EXPECT_EQ(shown.field_text("store_name"), "Nile Crafts");
    EXPECT_EQ(shown.logo_text(), "early.png") << "the older load's logo line is not shown";
    EXPECT_FALSE(shown.loading());

    // Refresh: the edits made before it give way; one typed during its load stays.
    client().hold("get_store_profile");
    // Pressed while the phone, email and currency edits are still in the form. These are the ones
    // this load may overwrite.
    shown.refresh();
    ASSERT_TRUE(client().wait_until_held("get_store_profile"));
    // Typed after the press, so it belongs to the merchant's new edits and must survive the answer
    // that replaces the others.
    shown.set_field_text("tax_number", "TRN-DURING");
    client().release("get_store_profile");
    settle();
    EXPECT_EQ(shown.field_text("phone"), "+20 100 555 0101");
    EXPECT_EQ(shown.field_text("email"), "billing@nile.example");
    EXPECT_EQ(shown.chosen_currency_code(), "EGP");
    EXPECT_EQ(shown.field_text("tax_number"), "TRN-DURING");
    EXPECT_EQ(shown.logo_text(), "early.png");
}

// The real chooser, driven from a timer of the toolkit's own clock while its event
// loop runs: its title and filter, and the chosen file sent.
TEST_F(StoreSettingsPage, ChooserOffersImagesAndSendsTheChosenFile) {
    seed_full_profile("EGP");
    StoreSettingsTab& shown = open_loaded();
    const std::string path = write_file("Shop.PNG", padded_png(0));
    // The toolkit's own chooser is a child window of this name under its parent, and its parts are
    // reached by path.
    const std::string dialog = window().path() + ".__tk_filedialog";
    std::string title, filter;
    // The function has to name itself to run again. It holds itself weakly, since a strong pointer
    // inside its own closure would keep it alive for ever; `poll` keeps it alive until the test
    // ends.
    std::shared_ptr<std::function<void()>> poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> self = poll;
    // Holds the latest timer; each retry puts its new timer here.
    ui::tk::Timer pending;
    *poll = [&, self] {
        const ui::tk::Widget ok(dialog + ".contents.f2.ok");
        // Existing is not enough: the window is filled in before it appears, so the poll waits
        // until it can be seen.
        if (ok.exists() && ui::tk::Widget(dialog).viewable()) {
            title = ui::tk::interp().call({"wm", "title", dialog});
            filter = ui::tk::interp().call({dialog + ".contents.f2.menu", "cget", "-text"});
            // The entry is emptied first, so the path is not added to a name already there;
            // invoking the button then closes the chooser as a click would.
            ui::tk::interp().call({dialog + ".contents.f2.ent", "delete", 0, "end"});
            ui::tk::interp().call({dialog + ".contents.f2.ent", "insert", 0, path});
            ui::tk::interp().call({dialog + ".contents.f2.ok", "invoke"});
            return;
        }
        // Not open yet, so look again in 20 ms. The chain stops by itself once the chooser has
        // been answered, or when the function is gone.
        if (auto again = self.lock()) pending = ui::tk::tk_scheduler()->after(20, *again);
    };
    // The timer must be set before upload_logo(), which does not return until the chooser is
    // closed; nothing after that call could answer it.
    pending = ui::tk::tk_scheduler()->after(20, *poll);
    shown.upload_logo();
    EXPECT_EQ(title, "Choose store logo");
    EXPECT_NE(filter.find("Images"), std::string::npos);
    // Upper case too: the chooser matches names with case.
    EXPECT_NE(filter.find("*.png,*.PNG,*.jpg,*.JPG,*.jpeg,*.JPEG"), std::string::npos) << filter;
    // The box is there as soon as upload_logo() returns, so choosing, reading and sending all took
    // place inside that call.
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].kind, "info");
    EXPECT_EQ(shown.logo_text(), "Shop.PNG");
    EXPECT_EQ(context->get_store_logo_content().content_type, "image/png");
}

}  // namespace
}  // namespace quilvane::testing
