/*
 * Runs the channels page against an in-process client and checks its cards, its buttons and the
 * dialogs for connecting and disconnecting. A test first prepares the database, the client's
 * answers or the Telegram service, then calls open(), which builds the page and waits for its
 * first load, and finally reads the widgets, the recorded message boxes and the recorded client
 * calls. The token prompt blocks its caller, so its answer has to be scheduled before the
 * connection starts. Request ids are compared between calls to show that a retry repeats the same
 * request. The rule that chooses a card's button is also tested alone, without a page.
 */
#include "app/ui/pages/channels_tab.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/common/text.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "app/ui/components/secret_prompt.hpp"
#include "app/ui/design_system.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/services/channel_management_service.hpp"
#include "server/services/telegram_onboarding_service.hpp"
#include "tests/support/scripted_telegram.hpp"
#include "tests/ui/pages/conversation_pages/conversation_page_fixture.hpp"

namespace quilvane::testing {
namespace {

using ui::pages::ChannelsTab;
using ui::tk::Widget;

// Both tokens have the same letters after the colon. The search for leaked tokens looks for that
// shared part, so it finds either one; keep it common when changing them.
constexpr const char* kBotToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";
constexpr const char* kWrongToken = "111111111:AAHdqTcvWrongWrongWrongWrongWrong00";

// Depth first, each widget before its own children, and without the root itself. card_texts()
// relies on this order, because tests pick some texts by position.
std::vector<Widget> all_below(const Widget& root) {
    std::vector<Widget> out;
    for (const Widget& child : root.children()) {
        out.push_back(child);
        for (const Widget& w : all_below(child)) out.push_back(w);
    }
    return out;
}

// Owns the page and everything the Telegram service works with. The scripted bot and the secret
// store are shared with that service, so a test can change the bot's behaviour after the client
// has started.
class ChannelsTabTest : public ConversationPageTest {
  protected:
    void SetUp() override {
        ConversationPageTest::SetUp();
        // A skip or a fatal failure in the base SetUp() returns only from that function. Without
        // this check the tables would be created on a database that may not have been set up.
        if (IsSkipped() || HasFatalFailure()) return;
        database::facebook_page_repository::ensure_facebook_page_tables();
        database::channel_connection_repository::ensure_channel_connection_tables();
    }
    void close_pages() override { page.reset(); }

    // The in-process client with a Telegram connection service over the scripted bot.
    void with_telegram_connect() {
        // Tests call this before open(), so that the page's first load already goes to the
        // restarted client and the Telegram card offers a connection.
        auto telegram = std::make_shared<services::TelegramOnboardingService>(
            telegram_, secrets_, h().auth_service(), "https://quilvane.example");
        h().restart_client({.channel_management_service =
                                std::make_shared<const services::ChannelManagementService>(
                                    h().auth_service(), services::ChannelManagementOptions{
                                                            .telegram_onboarding_service = telegram,
                                                            .telegram_connect_enabled = true})});
    }
    ChannelsTab& open() {
        page = std::make_unique<ChannelsTab>(page_context());
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        // The cards are filled by a load that finishes after construction; callers read them as
        // soon as this returns.
        settle();
        return *page;
    }
    const ChannelsTab::Widgets& w() const { return page->widgets(); }
    static std::string value(ui::components::MetricCard card) { return card.value_var().get(); }
    // Only labels and buttons are read, since asking a widget such as a frame for a text option is
    // an error in Tk. The texts come in the order of all_below().
    std::vector<std::string> card_texts(std::size_t i) const {
        std::vector<std::string> out;
        for (const Widget& widget : all_below(w().cards.at(i))) {
            if (widget.widget_class() == "Label" || widget.widget_class() == "Button") {
                out.push_back(widget.cget("text"));
            }
        }
        return out;
    }
    // The index is valid for page->cards(), for the card widgets and for the action buttons alike,
    // as the three run in parallel. An unknown channel records a failure and returns 0, so the
    // caller goes on but the test has already failed.
    std::size_t card_of(const std::string& channel) const {
        for (std::size_t i = 0; i < page->cards().size(); ++i) {
            if (page->cards()[i]["channel"] == channel) return i;
        }
        ADD_FAILURE() << "no card " << channel;
        return 0;
    }
    // Answers the next secret prompt with `typed` (nothing: Cancel) once it is up.
    void answer_prompt(std::optional<std::string> typed) {
        // connect_telegram() waits inside the prompt, and this timer fires from the prompt's own
        // event handling. Scheduled after that call, it would never get the chance to answer.
        // `typed` is captured by value because this function has returned by the time the timer
        // runs.
        ui::tk::interp().call({"after", 20, ui::tk::Value([this, typed] {
                                   Widget prompt;
                                   for (const Widget& child : h().window().children()) {
                                       if (child.widget_class() == "Toplevel") prompt = child;
                                   }
                                   // A failed assertion here leaves the callback only; the test
                                   // body continues.
                                   ASSERT_TRUE(prompt.valid());
                                   prompt_title = prompt.title();
                                   for (const Widget& widget : all_below(prompt)) {
                                       const std::string klass = widget.widget_class();
                                       // Text and mask are copied while the prompt exists, since
                                       // the tests look at them after it has closed. With several
                                       // labels the last one is kept.
                                       if (klass == "Label") prompt_text = widget.cget("text");
                                       if (klass == "Entry") {
                                           prompt_mask = widget.cget("show");
                                           if (typed) widget.call({"insert", 0, *typed});
                                       }
                                   }
                                   // The button is found by its translated caption, so the helper
                                   // works in either language.
                                   const std::string wanted = typed ? "OK" : "Cancel";
                                   for (const Widget& widget : all_below(prompt)) {
                                       if (widget.widget_class() == "Button" &&
                                           widget.cget("text") == ui::tr(wanted)) {
                                           widget.call({"invoke"});
                                           // Invoking the button closes the prompt, so the
                                           // remaining widgets of the list must not be touched.
                                           return;
                                       }
                                   }
                                   ADD_FAILURE() << "no button " << wanted;
                               })});
    }
    std::vector<std::string> connect_ids() const {
        std::vector<std::string> ids;
        // In a recorded connect call, argument 1 is the token and argument 2 the request id.
        for (const auto& call : client().calls("connect_telegram")) ids.push_back(call.args[2]);
        return ids;
    }

    std::shared_ptr<ScriptedTelegram> telegram_ = std::make_shared<ScriptedTelegram>();
    // Declared before secrets_, whose clock reads it, so it is initialised first and destroyed
    // last. It is atomic so that the clock may be read from another thread.
    std::atomic<std::int64_t> secret_now_{1'800'000'000};
    std::shared_ptr<security::InMemorySecretStore> secrets_ =
        std::make_shared<security::InMemorySecretStore>([this] { return secret_now_.load(); });
    std::unique_ptr<ChannelsTab> page;
    // Filled by answer_prompt() and overwritten by each prompt, so they describe the latest one.
    std::string prompt_title, prompt_text, prompt_mask;
};

TEST(ChannelActions, TheFirstRuleThatHoldsChoosesTheButtonAndNote) {
    // The notes are translated texts, so the language has to be fixed while the cases run. No
    // window is needed.
    const UiEnvironment english(
        {.language = "en", .manual_clock = false, .record_boxes = false, .toplevel = false});
    using Kind = ui::pages::ChannelAction::Kind;
    struct Case {
        Record card;
        Kind kind;
        std::string note;
    };
    // The order of the rules shows where two could apply. A card that can be disconnected gets
    // that button even if it could also connect, and even for whatsapp, which is otherwise only
    // planned. An available connection leads to a button for telegram alone: facebook is reported
    // as unavailable, and instagram has no button at all.
    const std::vector<Case> cases{
        {{{"channel", "facebook"}, {"disconnect_available", true}, {"connect_available", true}},
         Kind::disconnect,
         "The connected account can receive customer messages."},
        {{{"channel", "telegram"}, {"connect_available", true}},
         Kind::connect_telegram,
         "Connect a BotFather bot securely."},
        {{{"channel", "facebook"}, {"connect_available", true}},
         Kind::unavailable,
         "Secure connection setup is not available yet."},
        {{{"channel", "telegram"}, {"connect_unavailable_reason", "Ask your administrator."}},
         Kind::unavailable,
         "Ask your administrator."},
        {{{"channel", "instagram"}, {"connect_available", true}},
         Kind::none,
         "Provider onboarding is planned."},
        {{{"channel", "whatsapp"}, {"disconnect_available", true}},
         Kind::disconnect,
         "The connected account can receive customer messages."},
    };
    for (const Case& c : cases) {
        const auto action = ui::pages::channel_action(c.card);
        // The card is printed on failure because the cases have no names.
        EXPECT_EQ(action.kind, c.kind) << c.card.dump();
        EXPECT_EQ(action.note, c.note) << c.card.dump();
    }
}

TEST_P(ChannelsTabTest, NothingConnectedShowsFourCardsAndThePlannedProviders) {
    open();
    EXPECT_EQ(value(*w().connected), "0");
    EXPECT_EQ(value(*w().channels), "4");
    EXPECT_EQ(value(*w().attention), "0");
    ASSERT_EQ(w().cards.size(), 4u);
    // Two columns, filled left to right.
    for (std::size_t i = 0; i < 4; ++i) {
        // `grid info` gives names and values in turn, hence the step of two when the map is
        // filled. Card 3, for example, must be at row 3 / 2 = 1 and column 3 % 2 = 1.
        const auto info = ui::tk::interp().split_list(
            ui::tk::interp().call({"grid", "info", w().cards[i].path()}));
        std::map<std::string, std::string> grid;
        for (std::size_t k = 0; k + 1 < info.size(); k += 2) grid[info[k]] = info[k + 1];
        EXPECT_EQ(grid["-row"], std::to_string(i / 2));
        EXPECT_EQ(grid["-column"], std::to_string(i % 2));
    }
    for (const char* planned : {"instagram", "whatsapp"}) {
        const std::size_t i = card_of(planned);
        // The list of actions keeps a place for a card without a button, an invalid widget, so its
        // indexes still match the cards.
        EXPECT_FALSE(w().actions[i].valid()) << planned;
        const auto texts = card_texts(i);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Provider onboarding is planned."),
                  texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "No account connected"), texts.end());
    }
    // Local mode: no connection service, so Telegram offers no connect at all.
    const std::size_t tg = card_of("telegram");
    // The button is present but disabled, which differs from the planned providers: telegram has a
    // connection flow, only not in this setup.
    EXPECT_EQ(w().actions[tg].cget("text"), "Connect unavailable");
    EXPECT_EQ(w().actions[tg].cget("state"), "disabled");
    const auto texts = card_texts(tg);
    EXPECT_EQ(texts[0], "T");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Credential status: Not stored"), texts.end());
}

TEST_P(ChannelsTabTest, AnAccountNeedingAttentionCountsAndShowsTheWarningBadge) {
    // The account and its state are written before open(), because the page learns of them only
    // when it loads.
    database::channel_account_repository::register_channel_account(
        h().store_id(), "telegram", "42", std::string("Shop bot"), std::string("bot"));
    database::channel_connection_repository::mark_channel_attention(h().store_id(), "telegram",
                                                                    "WEBHOOK_FAILED");
    open();
    EXPECT_EQ(value(*w().attention), "1");
    const std::size_t tg = card_of("telegram");
    const auto texts = card_texts(tg);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Needs Attention"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CONNECTED ACCOUNT"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Shop bot"), texts.end());
    // An account in trouble is still a connected one, so it can be disconnected and is not offered
    // a new connection.
    EXPECT_EQ(w().actions[tg].cget("text"), "Disconnect");
}

// A channel description of 2,000 lines: the card stays within what X can draw, the
// description shows cut with the mark, and it reads back whole.
TEST_P(ChannelsTabTest, AHugeChannelDescriptionShowsCutAndReadsBackWhole) {
    for (const std::string locale : {"en", "ar"}) {
        use_language(locale);
        std::string description = locale == "ar" ? "\u0648\u0635\u0641" : "About";
        for (int i = 0; i < 2000; ++i) description += "\n" + std::to_string(i);
        client().edit_answers("list_channels", [description](Record answer) {
            // The answer may be the bare list or an object that holds it under "channels"; the
            // reference lets both be edited in place.
            Record& cards = answer.is_array() ? answer : answer["channels"];
            for (Record& card : cards) card["description"] = description;
            return answer;
        });
        open();
        ASSERT_FALSE(w().cards.empty()) << locale;
        Widget shown;
        for (const Widget& widget : all_below(w().cards.at(0))) {
            // The wrapper's cget() returns the full text even when less is drawn, so the label can
            // be found by the whole description.
            if (widget.widget_class() == "Label" && widget.cget("text") == description) {
                shown = widget;
            }
        }
        ASSERT_TRUE(shown.valid()) << locale;
        EXPECT_TRUE(ui::tk::shows_cut_text(shown)) << locale;
        // Asks Tk directly, past the wrapper, to see the text that is really drawn and find the
        // ellipsis in it.
        const std::string drawn = ui::tk::interp().call({shown.path(), "cget", "-text"});
        EXPECT_NE(drawn.find("\u2026"), std::string::npos) << locale;
        // X window sizes and positions have to fit signed 16-bit coordinates, whose largest value
        // is 32,767. The 2,001 lines drawn in full would need far more than that.
        EXPECT_LT(w().cards.at(0).reqheight(), 32767) << locale;
        // Drops the page before the next language is set, so the second pass starts with a newly
        // built one.
        page.reset();
    }
}

TEST_P(ChannelsTabTest, InArabicTheMarkIsTheFirstLetterOfTheArabicName) {
    use_language("ar");
    open();
    const std::size_t tg = card_of("telegram");
    const std::string name = ui::channel_label("telegram");
    // If the translation were missing, the name would stay Latin and the comparison below would
    // prove nothing about Arabic.
    ASSERT_NE(name, "Telegram");
    // The name is UTF-8, where an Arabic letter takes two bytes. Cutting by code points keeps the
    // letter whole; cutting one byte would leave invalid text.
    const std::u32string letters = text::to_u32(name);
    EXPECT_EQ(card_texts(tg)[0], text::from_u32(letters.substr(0, 1)));
}

TEST_P(ChannelsTabTest, ABlankTokenIsRefusedLocallyAndCancelSaysNothing) {
    with_telegram_connect();
    open();
    answer_prompt(std::nullopt);
    page->connect_telegram();
    // Cancelling is a choice and not an error, so there is no message. The blank token that
    // follows does get one.
    EXPECT_TRUE(shown().empty());
    answer_prompt("   \t ");
    page->connect_telegram();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Cannot connect Telegram");
    EXPECT_EQ(shown()[0].message, "Enter the BotFather bot token.");
    // Covers both attempts: neither the cancelled prompt nor the blank token reached the client.
    EXPECT_TRUE(client().calls("connect_telegram").empty());
    EXPECT_EQ(prompt_title, "Connect Telegram");
    EXPECT_EQ(prompt_mask, "\u2022");
    EXPECT_EQ(prompt_text,
              "Paste the bot token from BotFather. It will be stored securely and will not be "
              "shown again.");
}

TEST_P(ChannelsTabTest, ConnectingTelegramRetriesWithItsIdAndLetsGoOfTheToken) {
    with_telegram_connect();
    open();
    const std::size_t tg = card_of("telegram");
    EXPECT_EQ(w().actions[tg].cget("text"), "Connect Telegram");
    telegram_->reject_token = true;
    // The blanks around the token must be gone by the time it is sent; the recorded argument is
    // compared with the bare token below.
    answer_prompt(std::string("  ") + kWrongToken + " ");
    page->connect_telegram();
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Cannot connect Telegram");
    EXPECT_EQ(shown()[0].message,
              "Telegram rejected this bot token. Check the token in BotFather.");
    // The id survives the failure so that the next attempt can be recognised as the same request.
    // It is dropped only once the connection succeeds.
    ASSERT_TRUE(page->connect_request_id());
    telegram_->reject_token = false;
    answer_prompt(std::string(kBotToken));
    page->connect_telegram();
    ASSERT_EQ(shown().size(), 2u);
    EXPECT_EQ(shown()[1].kind, "info");
    EXPECT_EQ(shown()[1].title, "Telegram connected");
    EXPECT_EQ(shown()[1].message, "The Telegram bot was verified and connected successfully.");
    EXPECT_FALSE(page->connect_request_id());
    // After the success the page loads its cards again; the counts and texts below come from that
    // load.
    settle();
    const auto calls = client().calls("connect_telegram");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[1], kWrongToken);
    EXPECT_EQ(calls[1].args[1], kBotToken);
    // The second attempt keeps the id although its token is different: the id belongs to the
    // attempt to connect, not to the token typed.
    EXPECT_EQ(connect_ids()[0], connect_ids()[1]);
    EXPECT_EQ(connect_ids()[0].size(), 44u);
    EXPECT_EQ(value(*w().connected), "1");
    const auto texts = card_texts(card_of("telegram"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Layla (@layla_bot)"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Credential status: Stored"), texts.end());
    // The token is in no widget and no box.
    for (const Widget& widget : all_below(Widget::root())) {
        for (const char* option : {"text", "show"}) {
            // Tk reports an error for an option that a widget class does not have, so each one is
            // asked about first.
            if (widget.has_option(option)) {
                EXPECT_EQ(widget.cget(option).find("AAHdqTcv"), std::string::npos) << widget.path();
            }
        }
        // What is typed into an entry is not one of its options and has to be fetched with its own
        // command.
        if (widget.widget_class() == "Entry") {
            EXPECT_EQ(widget.call({"get"}).find("AAHdqTcv"), std::string::npos);
        }
    }
    for (const auto& box : shown()) EXPECT_EQ(box.message.find("AAHdqTcv"), std::string::npos);
    // After a success, the next connection gets a new id.
    answer_prompt(std::string("987654321:other"));
    // The third attempt may fail, since only its id matters and the call is recorded either way.
    telegram_->reject_token = true;
    page->connect_telegram();
    EXPECT_NE(connect_ids()[2], connect_ids()[1]);
}

TEST_P(ChannelsTabTest, ARetriedDisconnectReusesItsIdAndAnotherChannelUsesAnother) {
    database::channel_account_repository::register_channel_account(
        h().store_id(), "telegram", "42", std::string("Shop bot"), std::string("bot"));
    open();
    // No answer has been queued for the confirmation, which therefore counts as refused: the
    // question is shown and no request is sent.
    page->disconnect("telegram");
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, "Disconnect channel");
    EXPECT_EQ(shown()[0].message,
              "Disconnect this channel? Existing conversations, orders, and source history will "
              "be preserved.");
    EXPECT_TRUE(client().calls("disconnect_channel").empty());
    // One yes for each of the three disconnects that follow: the failing one, its retry and the
    // one for facebook.
    boxes->answers = {true, true, true};
    client().fail_next("disconnect_channel", 400, "channel_action_rejected",
                       "Channel could not be disconnected safely.");
    page->disconnect("telegram");
    // Each attempt first adds its confirmation to the list of boxes, so the error is the last
    // entry.
    EXPECT_EQ(shown().back().title, "Cannot disconnect channel");
    EXPECT_EQ(shown().back().message, "Channel could not be disconnected safely.");
    page->disconnect("telegram");
    settle();
    client().fail_next("disconnect_channel", 400, "channel_not_found", "Channel is not available.");
    page->disconnect("facebook");
    const auto calls = client().calls("disconnect_channel");
    // The refused confirmation is not among them. Calls 0 and 1 are the telegram attempt and its
    // retry, with one id; call 2 is for facebook and has its own.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[2], calls[1].args[2]);
    EXPECT_NE(calls[2].args[2], calls[1].args[2]);
    // Ids are kept per channel. The successful retry cleared telegram's, while facebook's failed
    // request keeps its id for another try.
    EXPECT_FALSE(page->disconnect_request_id("telegram"));
    EXPECT_TRUE(page->disconnect_request_id("facebook"));
    EXPECT_EQ(card_texts(card_of("telegram"))[2], "Disconnected");
}

TEST_P(ChannelsTabTest, ALoadFailureKeepsTheCardsAndTranslatesItsMessage) {
    open();
    // Switched after the page was built, so the box has to be translated when the failure arrives.
    use_language("ar");
    client().fail_next("list_channels", 400, "merchant_api_unavailable",
                       "The Merchant service is unavailable.");
    page->refresh();
    page->refresh();  // while the first runs: nothing
    settle();
    // One call from open() and one from the first refresh(); the second refresh() added none, and
    // so there is also a single error box.
    EXPECT_EQ(client().calls("list_channels").size(), 2u);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].title, ui::tr("Cannot load channels"));
    EXPECT_EQ(shown()[0].message, ui::tr("The Merchant service is unavailable."));
    // The failed load leaves the earlier cards and their count in place instead of emptying the
    // page.
    EXPECT_EQ(w().cards.size(), 4u);
    EXPECT_EQ(value(*w().channels), "4");
}

// A server that lists a hundred thousand channel cards (the four providers, then
// channels of its own): the first eight cards, and widgets to match. A list that repeats a
// channel is refused as a whole (see the answer shape tests).
TEST_P(ChannelsTabTest, AHundredThousandCardsShowTheFirstEight) {
    client().edit_answers("list_channels", [](Record four) {
        Record flood = four;
        for (int i = 0; flood.size() < 100000; ++i) {
            // A copy of a real card keeps all the fields the page expects; only the channel has to
            // be changed, to make each name unique.
            Record other = four.at(1);
            other["channel"] = "other-" + std::to_string(i);
            flood.push_back(std::move(other));
        }
        return flood;
    });
    open();
    std::vector<std::string> channels;
    for (const Record& card : page->cards()) channels.push_back(card["channel"]);
    // The first eight in the order of the answer: the four providers and then four of the added
    // ones.
    EXPECT_EQ(channels, (std::vector<std::string>{"facebook", "instagram", "telegram", "whatsapp",
                                                  "other-0", "other-1", "other-2", "other-3"}));
    EXPECT_EQ(w().cards.size(), 8u);
    EXPECT_EQ(w().actions.size(), 8u);
    // The metric counts the cards shown, not the 100,000 that were listed.
    EXPECT_EQ(value(*w().channels), "8");
    EXPECT_EQ(value(*w().connected), "0");
    std::size_t widgets = 0;
    // The 1 stands for the card itself, which all_below() leaves out.
    for (const Widget& card : w().cards) widgets += 1 + all_below(card).size();
    EXPECT_LT(widgets, 8u * 40u);
    // The grid holds the eight cards with their contents and nothing else, so no widget was made
    // for the cards left out.
    EXPECT_EQ(all_below(w().grid).size(), widgets);
}

// The parameterised tests run only through this line, here with SQLite alone. The test of the
// action rules is a plain TEST and does not depend on it.
INSTANTIATE_TEST_SUITE_P(Sqlite, ChannelsTabTest, ::testing::Values(Backend::Sqlite), backend_name);

}  // namespace
}  // namespace quilvane::testing
