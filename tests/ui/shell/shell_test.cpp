// The workspace shell: sidebar order and side, page creation and the page protocol,
// badges and the bell from real polls on a SQLite store, stale polls, the notification
// center and the store-profile change.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/design_system.hpp"
#include "app/ui/notification_center.hpp"
#include "tests/ui/shell/shell_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::tk::Widget;

// Tk returns the pack settings as a flat list of names and values, such as "-side", "left", and
// the element after the name is the answer. The result is empty when the name is absent. The
// widget must be managed by pack, or Tk reports an error instead of a list.
std::string pack_side_of(const Widget& w) {
    const auto info = ui::tk::interp().call_list({"pack", "info", w.path()});
    // Writing the bound as `i + 1 < size` keeps the read of the value in range and also holds for
    // an empty list, where `size - 1` would wrap round.
    for (std::size_t i = 0; i + 1 < info.size(); ++i) {
        if (info[i] == "-side") return info[i + 1];
    }
    return "";
}

// The same scan for an option the caller names, with its leading dash, as in "-anchor".
std::string pack_option_of(const Widget& w, const std::string& option) {
    const auto info = ui::tk::interp().call_list({"pack", "info", w.path()});
    for (std::size_t i = 0; i + 1 < info.size(); ++i) {
        if (info[i] == option) return info[i + 1];
    }
    return "";
}

// Whether an installed font of `family` has a glyph for `codepoint`.
bool family_has_glyph(const std::string& family, FcChar32 codepoint) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
    // The null configuration means fontconfig's current one. FcFontList returns only fonts that
    // match the pattern and never substitutes another family, so an unknown family yields no fonts
    // and the answer is false.
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool found = false;
    for (int i = 0; fonts != nullptr && i < fonts->nfont && !found; ++i) {
        FcCharSet* charset = nullptr;
        // The charset still belongs to the font's pattern, so it is not freed here and may be used
        // only until the font set is destroyed below.
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
            found = FcCharSetHasChar(charset, codepoint) != 0;
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

// Reads the buttons in page table order, whatever their place on screen. The sidebar test checks
// the positions separately.
std::vector<std::string> nav_texts(ui::Shell& shell) {
    std::vector<std::string> texts;
    for (const ui::PageEntry& entry : ui::page_table()) {
        texts.push_back(shell.nav_button(entry.key).cget("text"));
    }
    return texts;
}

// Builds the shell once per language and compares texts, positions and side. The host and the page
// log belong to the fixture and carry over from the first pass to the second.
TEST_P(ShellTest, SidebarListsTheTenPagesInOrderOnTheReadingSide) {
    struct Case {
        const char* locale;
        const char* side;
        bool sidebar_right;
    };
    for (const Case c : {Case{"en", "left", false}, Case{"ar", "right", true}}) {
        SCOPED_TRACE(c.locale);
        use_language(c.locale);
        ui::Shell& made = build(recording_options());
        const std::vector<std::string> keys{
            "Inbox",          "Products", "Sales Sources", "Orders",          "Needs Human",
            "Sales Policies", "Channels", "Accounting",    "Usage & billing", "Store Settings"};
        const std::vector<std::string> icons{"\u25A3", "\u25A1", "\u2197", "\u2261", "!",
                                             "\u2713", "\u25CE", "\u25A4", "$",      "\u2699"};
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string label = ui::tr(keys[i]);
            // The icon leads in English and ends the string in Arabic, where the button is
            // anchored east, so the text is icon, three spaces, label in one and the reverse in
            // the other.
            expected.push_back(std::string(c.locale) == "ar" ? label + "   " + icons[i]
                                                             : icons[i] + "   " + label);
        }
        EXPECT_EQ(nav_texts(made), expected);
        // The buttons stand in table order, top to bottom.
        ui::tk::interp().update();
        // Positions are real only after the update above has laid the window out. Comparing each
        // button with the one before it is enough to prove the whole order.
        for (std::size_t i = 1; i < keys.size(); ++i) {
            EXPECT_LT(made.nav_button(keys[i - 1]).rooty(), made.nav_button(keys[i]).rooty());
        }
        EXPECT_EQ(pack_side_of(made.sidebar()), c.side);
        EXPECT_EQ(made.sidebar().width(), 210);
        EXPECT_EQ(made.sidebar().rootx() > made.content().rootx(), c.sidebar_right);
        EXPECT_EQ(made.nav_button("Inbox").cget("anchor"), c.sidebar_right ? "e" : "w");
        // One store: no "Switch Store"; "Sign out" reaches the host.
        EXPECT_FALSE(made.footer_button("Switch Store").valid());
        made.footer_button("Sign out").call({"invoke"});
        EXPECT_EQ(host.logouts, 1);
        // The host outlives this pass; without the reset the Arabic pass would count 2 logouts.
        host.logouts = 0;
        EXPECT_EQ(made.store_name_label().cget("text"), "MAIN STREET");
        EXPECT_EQ(made.store_name_label().cget("anchor"), "center");
        EXPECT_EQ(made.active_page(), std::nullopt);
        EXPECT_EQ(log->calls, std::vector<std::string>{}) << "no page is built before show_page";
    }
}

// The second store is granted first, then a new context is signed in and its store chosen before
// the shell is built, so the footer is made for a merchant with two stores.
TEST_P(ShellTest, SwitchStoreShowsOnlyWithSeveralStoresAndLanguageButtonSwitches) {
    auth->grant_store_access(merchant_id, other_store_id);
    host.current = sign_in_context(token);
    host.current->select_store(store_id);
    std::vector<std::string> languages;
    ui::ShellOptions options = recording_options();
    // Only records the request; the locale itself does not change in this test.
    options.set_language = [&](const std::string& locale) { languages.push_back(locale); };
    ui::Shell& made = build(options);
    ASSERT_TRUE(made.footer_button("Switch Store").valid());
    made.footer_button("Switch Store").call({"invoke"});
    EXPECT_EQ(host.selectors, 1);
    // The button is labelled with the language it switches to, here the Arabic word for Arabic,
    // and passes on the locale code "ar".
    made.footer_button("\u0627\u0644\u0639\u0631\u0628\u064A\u0629").call({"invoke"});
    EXPECT_EQ(languages, std::vector<std::string>{"ar"});
}

// The log is compared as one exact sequence, so it proves the order as well as the calls: the old
// page is told off before the next one is built or told on.
TEST_P(ShellTest, HiddenPagesLiveOnAndAreToldWhenTheyStopAndStartShowing) {
    ui::Shell& made = build(recording_options());
    made.show_page("Inbox");
    const Widget inbox = made.page("Inbox")->frame();
    made.show_page("Orders");
    EXPECT_TRUE(inbox.exists());
    EXPECT_EQ(inbox.manager(), "") << "hidden by taking it out of the grid";
    made.show_page("Inbox");
    // Showing the page already on screen still sends it off and on, which gives the last two log
    // entries, but does not build it again.
    made.show_page("Inbox");
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"Inbox+", "Inbox:on", "Inbox:off", "Orders+", "Orders:on",
                                        "Orders:off", "Inbox:on", "Inbox:off", "Inbox:on"}));
    EXPECT_EQ(log->built["Inbox"], 1);
    EXPECT_EQ(made.active_page(), "Inbox");
    EXPECT_EQ(made.active_page_widget(), inbox);
    EXPECT_EQ(inbox.manager(), "grid");
    EXPECT_EQ(made.nav_button("Inbox").cget("bg"), ui::COLORS.at("sidebar_active"));
    EXPECT_EQ(made.nav_button("Orders").cget("bg"), ui::COLORS.at("sidebar"));
    EXPECT_EQ(host.refreshes, 4) << "every show_page asks for an authorization refresh";

    // The screen changes: every created page is told it is no longer active, then dropped.
    log->calls.clear();
    host.clear_screen();
    // Stops the test if the size is wrong, since the sorts below step two entries into the list.
    ASSERT_EQ(log->calls.size(), 4u);
    // Each half is sorted by itself: which page comes first is left open, but both "off" calls
    // must come before either page is destroyed. One sort over all four would hide a wrong order
    // there.
    std::sort(log->calls.begin(), log->calls.begin() + 2);
    std::sort(log->calls.begin() + 2, log->calls.end());
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"Inbox:off", "Orders:off", "Inbox-", "Orders-"}));
    EXPECT_EQ(made.active_page(), std::nullopt);
}

// The unknown key is tried while the store context is still good, so its error comes from the key
// alone. The session is then expired and a known key is refused for want of a store.
TEST_P(ShellTest, ShowPageRefusesWithoutAStoreAndUnknownKeys) {
    ui::Shell& made = build(recording_options());
    EXPECT_THROW(made.show_page("Reports"), InvalidValue);
    host.current->expire_session();
    // Caught by hand because the message is checked too; FAIL covers the case where nothing is
    // thrown.
    try {
        made.show_page("Inbox");
        FAIL() << "no error";
    } catch (const auth::AuthorizationError& e) {
        EXPECT_STREQ(e.what(), "An authenticated Store context is required.");
    }
    EXPECT_EQ(log->calls, std::vector<std::string>{});
    // The sidebar does nothing on a click then.
    made.nav_button("Orders").call({"invoke"});
    EXPECT_EQ(made.active_page(), std::nullopt);
}

// The confirmed and the shipped order count and the completed one does not, so Orders shows 2. The
// variant gives Products 1, and the bell shows 2 + 1 = 3.
TEST_P(ShellTest, APollPaintsTheCountsAsBadgesAndTheBellShowsTheirSum) {
    add_simple_order("CONFIRMED");
    add_simple_order("SHIPPED");
    add_simple_order("COMPLETED");
    add_variant(product_id, 2);
    ui::Shell& made = build(recording_options());
    EXPECT_EQ(made.badge_shown(made.bell_badge()), std::nullopt);
    run_poll(ui::FIRST_ACTIVITY_POLL_MS);
    EXPECT_EQ(made.badge_shown(made.nav_badge("Orders")), "2");
    EXPECT_EQ(made.badge_shown(made.nav_badge("Products")), "1");
    EXPECT_EQ(made.badge_shown(made.nav_badge("Inbox")), std::nullopt);
    EXPECT_EQ(made.badge_shown(made.nav_badge("Needs Human")), std::nullopt);
    EXPECT_EQ(made.badge_shown(made.bell_badge()), "3");
    EXPECT_FALSE(made.nav_badge("Channels").valid()) << "only four pages carry a badge";
    EXPECT_EQ(rings, 0) << "the first poll after a build never rings";
    EXPECT_EQ(clock->next_delay(), ui::ACTIVITY_REFRESH_MS);

    // The badge image: 20 px, placed at 92 % across in English.
    const auto image = made.nav_badge("Orders").cget("image");
    EXPECT_EQ(ui::tk::interp().call({"image", "width", image}), "20");
    const auto place =
        ui::tk::interp().call_list({"place", "info", made.nav_badge("Orders").path()});
    // Tk returns the placement as a list of strings, so the fraction is looked for as text.
    EXPECT_NE(std::find(place.begin(), place.end(), "0.92"), place.end());

    // Counts back at 0 hide the badges again.
    run("UPDATE orders SET status = 'COMPLETED'");
    run("UPDATE product_variants SET stock = 10");
    run_poll(ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(made.badge_shown(made.nav_badge("Orders")), std::nullopt);
    EXPECT_EQ(made.badge_shown(made.bell_badge()), std::nullopt);
}

// The ring count over the polls runs 0, 0, 1, 1, 2. Each change is made before one `run_poll`,
// which returns only when that poll's outcome has been handled, so each step is judged by itself.
TEST_P(ShellTest, TheBellRingsOnceForNewKeysAndNeverWhenKeysOnlyGo) {
    const std::int64_t first = add_simple_order("CONFIRMED");
    build(recording_options());
    run_poll(ui::FIRST_ACTIVITY_POLL_MS);
    EXPECT_EQ(rings, 0);
    run_poll(ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(rings, 0) << "same keys";
    add_simple_order("CONFIRMED");
    add_simple_order("PREPARING");
    run_poll(ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(rings, 1) << "two new keys ring once";
    run("UPDATE orders SET status = 'COMPLETED' WHERE id = ?", {first});
    run_poll(ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(rings, 1) << "a key that went";
    run("UPDATE orders SET status = 'PREPARING' WHERE id = ?", {first});
    run_poll(ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(rings, 2) << "a changed status is a new key";

    // A rebuilt shell forgets the keys: its first poll does not ring, whatever it finds.
    shell->build_shell();
    add_simple_order("CONFIRMED");
    run_poll(ui::FIRST_ACTIVITY_POLL_MS);
    // The order added after the rebuild is new to the store, yet the count stays at 2.
    EXPECT_EQ(rings, 2);
}

TEST_P(ShellTest, NoPollRunsWhileNoShellIsShown) {
    build(recording_options());
    host.clear_screen();
    // Five whole refresh periods pass and no load starts, so clearing the screen also ended the
    // poll that was scheduled by the build.
    EXPECT_EQ(clock->advance(5 * ui::ACTIVITY_REFRESH_MS), 0);
    EXPECT_EQ(started(), 0);
    // A failed poll keeps polling, 10 s after it ended.
    ui::ShellOptions options = recording_options();
    options.load_activity = [this](signin::MerchantAppContext&) -> ui::StoreActivitySnapshot {
        // Thrown on the worker. The shell must treat it as the end of that poll and still call the
        // hook, or the wait below would fail.
        throw Error("service unreachable");
    };
    options.on_poll_done = [this](bool) { ++taken_polls; };
    build(options);
    clock->advance(ui::FIRST_ACTIVITY_POLL_MS);
    // One is the total for the whole test, as the cleared shell never polled.
    ASSERT_TRUE(wait_polls(1));
    EXPECT_EQ(clock->next_delay(), ui::ACTIVITY_REFRESH_MS);
    EXPECT_EQ(shell->activity_snapshot().attention_total(), 0);
}

// Each pass holds a load on its worker, changes one thing under it, then lets it finish. The store
// has a confirmed order, so a result wrongly taken would show as 1 in the total and on the bell.
TEST_P(ShellTest, APollThatReturnsToAnotherScreenContextOrStoreChangesNothing) {
    auth->grant_store_access(merchant_id, other_store_id);
    add_simple_order("CONFIRMED");
    enum class Change { Screen, Context, Store };
    for (Change change : {Change::Screen, Change::Context, Change::Store}) {
        SCOPED_TRACE(static_cast<int>(change));
        host.current = sign_in_context(token);
        host.current->select_store(store_id);
        ui::Shell& made = build(recording_options());
        const int before = polls_done();
        const int dropped_before = dropped_polls;
        // The gate must close before the clock moves, or the load could finish before the change
        // is made. If an assertion ends the test early, TearDown opens the gate again, so the
        // worker is not left waiting.
        hold_loads();
        clock->advance(ui::FIRST_ACTIVITY_POLL_MS);
        // Keeps Tk's event loop running for up to 5 seconds until the load has really begun. The
        // check for more than 0 works because the counters are zeroed at the end of each pass.
        ASSERT_TRUE(
            ui::tk::interp().run_until([&] { return started() > 0 && made.poll_running(); }, 5000));
        if (change == Change::Screen) made.build_shell();
        if (change == Change::Context) {
            // The new context is signed in with the same token and picks the same store, so only
            // the context object differs. That alone must be enough to discard the result.
            auto next = sign_in_context(token);
            next->select_store(store_id);
            host.current = next;
        }
        if (change == Change::Store) host.current->select_store(other_store_id);
        release_loads();
        ASSERT_TRUE(wait_polls(before + 1));
        EXPECT_EQ(made.activity_snapshot().attention_total(), 0);
        EXPECT_EQ(made.badge_shown(made.bell_badge()), std::nullopt);
        if (change == Change::Screen) {
            EXPECT_EQ(dropped_polls, dropped_before + 1);
            // Rebuilding starts polling afresh with the short first delay. In the other two cases
            // the same shell goes on, so its next poll comes after the normal interval.
            EXPECT_EQ(clock->next_delay(), ui::FIRST_ACTIVITY_POLL_MS)
                << "the new shell's own poll";
        } else {
            EXPECT_EQ(clock->next_delay(), ui::ACTIVITY_REFRESH_MS);
        }
        wait_for_workers();
        host.clear_screen();
        // Reset only after the workers are done, so that no late load or poll counts towards the
        // next pass.
        loads_started = taken_polls = dropped_polls = 0;
    }
}

// One order and one low variant give the two rows. The center is then closed in each way it can be
// here: by a row, by its refresh button, by its close button and by the shell's reset.
TEST_P(ShellTest, TheNotificationCenterListsTheSnapshotAndOpensAnItemsPage) {
    add_simple_order("CONFIRMED");
    add_variant(product_id, 1);
    ui::Shell& made = build(recording_options());
    run_poll(ui::FIRST_ACTIVITY_POLL_MS);
    made.bell_button().call({"invoke"});
    ASSERT_TRUE(made.notification_window());
    // A copy of the handle, because the shell's own entry is empty once the window closes, while
    // the copy can still be asked whether the window exists.
    ui::NotificationCenter center = *made.notification_window();
    EXPECT_EQ(center.rows().size(), 2u);
    EXPECT_EQ(center.header_count().cget("text"), "2 items need your attention");
    EXPECT_EQ(center.title(), "Store activity");
    // A second open raises the same window.
    made.show_notification_center();
    EXPECT_EQ(*made.notification_window(), center);

    // A click on the order row closes the window and shows the Orders page, built now.
    Widget order_row;
    // The rows are told apart by their icon: the order row has a label with the same sign as the
    // Orders button in the sidebar.
    for (const Widget& row : center.rows()) {
        for (const Widget& part : row.children()) {
            if (part.widget_class() == "Label" && part.cget("text") == "\u2261") order_row = row;
        }
    }
    ASSERT_TRUE(order_row.valid());
    ui::tk::interp().update();
    // "now" makes Tk handle the click before this call returns, so the checks below already see
    // its effect.
    order_row.event_generate("<Button-1>", {{"x", 3}, {"y", 3}, {"when", "now"}});
    EXPECT_FALSE(center.exists());
    EXPECT_EQ(made.notification_window(), std::nullopt);
    EXPECT_EQ(made.active_page(), "Orders");
    EXPECT_EQ(log->built["Orders"], 1);

    // "Refresh activity" asks for a poll 1 ms later, then closes.
    made.show_notification_center();
    ui::NotificationCenter again = *made.notification_window();
    again.refresh_button().call({"invoke"});
    EXPECT_FALSE(again.exists());
    EXPECT_EQ(clock->next_delay(), 1);
    // Lets the requested poll run to its end before the next window is opened.
    run_poll(1);

    // The close button, and the screen change, close it.
    made.show_notification_center();
    ui::NotificationCenter third = *made.notification_window();
    third.close_button().call({"invoke"});
    EXPECT_FALSE(third.exists());
    made.show_notification_center();
    ui::NotificationCenter fourth = *made.notification_window();
    made.reset();
    EXPECT_FALSE(fourth.exists());
}

// Store Settings is shown last, so it is the page on screen when the profile is saved. It and
// Inbox survive, while Products and Orders are told off and dropped.
TEST_P(ShellTest, SavingTheStoreProfileRebuildsOnlyThePagesThatShowIt) {
    ui::Shell& made = build(recording_options());
    for (const char* key : {"Inbox", "Products", "Orders", "Store Settings"}) made.show_page(key);
    log->calls.clear();
    // The Orders page's callbacks refresh Products and (not yet built) Accounting.
    made.page("Orders");
    // Accounting was never shown, so this must neither build nor refresh it; only Products appears
    // in the log.
    made.refresh_page_if_created("Accounting");
    made.refresh_page_if_created("Products");
    EXPECT_EQ(log->calls, std::vector<std::string>{"Products:refresh"});
    log->calls.clear();
    // Holds the callbacks of the page built last, here Store Settings, so this call is what that
    // page would make after a save.
    last_callbacks().on_store_profile_changed(
        Record{{"store_name", "Nile Shop"}, {"currency", "USD"}});
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"Products:off", "Products-", "Orders:off", "Orders-"}));
    EXPECT_EQ(made.store_name_label().cget("text"), "NILE SHOP");
    // A dropped page is not rebuilt at once. It stays null until it is shown again, which brings
    // its build count to 2.
    EXPECT_EQ(made.page("Orders"), nullptr);
    ASSERT_NE(made.page("Inbox"), nullptr);
    made.show_page("Orders");
    EXPECT_EQ(log->built["Orders"], 2);
    EXPECT_EQ(log->built["Inbox"], 1);
}

// No page factories are set, so the table's own are used and the real titles are checked,
// including the two whose heading differs from the sidebar key.
TEST_P(ShellTest, EveryPageShowsItsTitle) {
    ui::ShellOptions options;
    options.on_poll_done = [this](bool) { ++taken_polls; };
    ui::Shell& made = build(options);
    for (const ui::PageEntry& entry : ui::page_table()) {
        made.show_page(entry.key);
        // A stand-in shows only its title; a built page shows it among the rest.
        EXPECT_TRUE(shows_label(made.page(entry.key)->frame(), page_title(entry.key))) << entry.key;
    }
}

// Both languages drawn on screen with the stand-in pages, badges and the open center;
// with QUILVANE_SHELL_SHOTS set to a folder, each is captured there for a person to see.
TEST_P(ShellTest, TheShellIsDrawnInBothLanguages) {
    add_simple_order("CONFIRMED");
    add_variant(product_id, 0);
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::ShellOptions options;
        options.on_poll_done = [this](bool) { ++taken_polls; };
        ui::Shell& made = build(options);
        made.show_page("Inbox");
        // The count carries over between the languages, so the wait is for a rise above this
        // value, not for a fixed number.
        const int before = taken_polls;
        clock->advance(ui::FIRST_ACTIVITY_POLL_MS);
        ASSERT_TRUE(ui::tk::interp().run_until([&] { return taken_polls > before; }, 10000));
        made.show_notification_center();
        ui::tk::interp().update();
        // One open order and one variant without stock make 2.
        EXPECT_EQ(made.badge_shown(made.bell_badge()), "2");
        EXPECT_TRUE(made.notification_window()->ismapped());
        // Without the variable nothing is captured and the `import` tool is not needed. With it,
        // each language writes its own file, such as shell-en.png, and a failed capture fails the
        // test.
        if (const char* dir = std::getenv("QUILVANE_SHELL_SHOTS")) {
            const std::string file = std::string(dir) + "/shell-" + locale + ".png";
            EXPECT_EQ(std::system(("import -window root '" + file + "'").c_str()), 0);
        }
        host.clear_screen();
    }
}

// Checks both the packing options and the resulting pixels, since a right anchor in a parent that
// is too narrow or padded would not put the text on the edge.
TEST_P(ShellTest, TheFootersStoreNameAndEmailStandOnTheReadingSide) {
    for (const char* locale : {"en", "ar"}) {
        SCOPED_TRACE(locale);
        use_language(locale);
        ui::Shell& made = build(recording_options());
        ui::tk::interp().update();
        const bool rtl = std::string(locale) == "ar";
        const Widget name = made.store_name_label();
        const Widget footer = name.parent();
        // The email is found by its place as the footer's second child, so adding a widget before
        // it breaks this lookup. The class check below catches a button or frame there, though not
        // another label.
        const Widget email = footer.children().at(1);
        ASSERT_EQ(email.widget_class(), "Label");
        for (const Widget& label : {name, email}) {
            EXPECT_EQ(pack_option_of(label, "-anchor"), rtl ? "e" : "w");
            EXPECT_EQ(label.cget("justify"), rtl ? "right" : "left");
            // Flush with the footer's edge on the reading side.
            if (rtl) {
                // `rootx` is a widget's left edge, so the right edges are compared by adding each
                // width: a label at 1100 that is 150 wide ends at 1250, and so must the footer.
                EXPECT_EQ(label.rootx() + label.width(), footer.rootx() + footer.width());
            } else {
                EXPECT_EQ(label.rootx(), footer.rootx());
            }
        }
        host.clear_screen();
    }
}

// The bell is a symbol few fonts have; the font the toolkit draws it with must really
// hold it, or the bar shows an empty box. (When no font has the glyph, the toolkit names
// its first font, which lacks it.)
TEST_P(ShellTest, TheBellIsDrawnFromAFontThatHasTheGlyph) {
    ui::Shell& made = build(recording_options());
    const std::string bell = made.bell_button().cget("text");
    ASSERT_EQ(bell, "\U0001F514");
    // Given a character, Tk names the family it really draws that character with, after any
    // fallback from the button's own font. The "--" ends the options, so the bell is taken as the
    // character.
    const std::string family = ui::tk::interp().call(
        {"font", "actual", made.bell_button().cget("font"), "-family", "--", bell});
    // The code point is the same as in the string above, written as a number for fontconfig.
    EXPECT_TRUE(family_has_glyph(family, 0x1F514)) << "drawn with " << family;
}

// The shell reads the store through the in-process client; one backend is enough here.
INSTANTIATE_TEST_SUITE_P(Sqlite, ShellTest, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
