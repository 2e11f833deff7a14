/*
 * Lets a test stage slow, failing or altered answers while the data still comes from a real store.
 * A recorded call enters the base class first, where the hook runs the gate, and it reaches the
 * wrapped client only once the gate lets it pass. Calls may arrive on worker threads, so the
 * gate's state sits behind one mutex, and a condition variable links a waiting call to the test's
 * thread. SetUp builds the parts, a test seeds rows through the helpers and builds its page from
 * page_context(), and TearDown frees waiting calls before it waits for the workers.
 */
#pragma once
// The conversation pages over real parts: a SQLite store seeded through the data layer,
// the in-process client behind a client that records the page's calls and can hold one
// on a latch or make calls fail, a signed-in context, a manual clock, recorded message
// boxes that can answer questions, and a content frame on a toplevel of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/api/in_process_client.hpp"
#include "app/auth/session_context.hpp"
#include "app/database/channel_account_repository.hpp"
#include "app/database/conversation_message_repository.hpp"
#include "app/database/conversation_repository.hpp"
#include "app/database/handoff_repository.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/page.hpp"
#include "app/ui/tk/manual_scheduler.hpp"
#include "tests/auth/fake_merchant_client.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/order_service_fixture.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// Records every call (the fake's recording), then holds or fails it as the test asked,
// then passes the page's operations on to the in-process client.
class PageClient final : public FakeMerchantClient {
  public:
    explicit PageClient(std::shared_ptr<api::MerchantClient> inner)
        : FakeMerchantClient(true), inner_(std::move(inner)) {
        // An exception thrown by gate() leaves the override through the base call, so a failed
        // call never reaches inner_ and changes nothing in the store.
        hook = [this](const std::string& name) { gate(name); };
    }
    ~PageClient() override { release_all(); }

    // The next call of `name` waits until release(name).
    void hold(const std::string& name) {
        std::lock_guard lock(m_);
        // One entry stops one call: gate() removes the name as soon as a call takes it, so a
        // second call of the same name passes unless hold() is called again.
        holds_.insert(name);
    }
    // Answers false when no call of the name has arrived within 10 s, so a test should assert the
    // result before it relies on the call being parked.
    bool wait_until_held(const std::string& name) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.count(name); });
    }
    void release(const std::string& name) {
        std::lock_guard lock(m_);
        holds_.erase(name);
        released_.insert(name);
        cv_.notify_all();
    }
    void release_all() {
        std::lock_guard lock(m_);
        holds_.clear();
        // Only names with a call waiting get a release; holds that no call has reached are just
        // dropped, so they leave no release behind for a later hold.
        for (const auto& name : held_) released_.insert(name);
        cv_.notify_all();
    }
    // Calls of `name` raise MerchantApiError(400, code, message): `times` calls, or every
    // one when negative.
    void fail(const std::string& name, std::string message, int times = 1,
              std::string code = "conversation_action_rejected") {
        std::lock_guard lock(m_);
        // A second fail() for the same name replaces the first, count included. With times 2 the
        // next two calls throw and the third passes; a count that is not positive lasts until
        // pass().
        failures_[name] = {times, std::move(code), std::move(message)};
    }
    void pass(const std::string& name) {
        std::lock_guard lock(m_);
        failures_.erase(name);
    }
    // Answers of `name` given in place of the in-process client's (the call still runs).
    void replace_answer(const std::string& name, std::function<Record(Record)> edit) {
        std::lock_guard lock(m_);
        // The edit stays in force for later calls of the name. It takes effect only for the
        // operations that go through edited(): get_conversation and send_manual_reply.
        edits_[name] = std::move(edit);
    }
    std::vector<Call> calls_of(const std::string& name) const {
        std::vector<Call> out;
        for (const Call& call : calls()) {
            if (call.name == name) out.push_back(call);
        }
        return out;
    }

    // This and authorize_store go straight to the wrapped client, so they are not recorded and
    // hold() or fail() has no effect on them.
    Record get_session(Token token) override { return inner_->get_session(token); }
    Record authorize_store(Token token, Value store_id) override {
        return inner_->authorize_store(token, store_id);
    }
    Record list_conversations(Token t, Value s, Value f) override {
        // The base call is made for its recording and its gate, and its answer is dropped. It has
        // to come first: while a call is held, the store must still be in the state from before
        // the operation.
        FakeMerchantClient::list_conversations(t, s, f);
        return inner_->list_conversations(t, s, f);
    }
    Record get_conversation(Token t, Value s, Value id, Value history) override {
        FakeMerchantClient::get_conversation(t, s, id, history);
        return edited("get_conversation", inner_->get_conversation(t, s, id, history));
    }
    Record take_over_conversation(Token t, Value s, Value id) override {
        FakeMerchantClient::take_over_conversation(t, s, id);
        return inner_->take_over_conversation(t, s, id);
    }
    Record release_conversation_to_ai(Token t, Value s, Value id) override {
        FakeMerchantClient::release_conversation_to_ai(t, s, id);
        return inner_->release_conversation_to_ai(t, s, id);
    }
    Record send_manual_reply(Token t, Value s, Value id, Value text, Value request) override {
        FakeMerchantClient::send_manual_reply(t, s, id, text, request);
        return edited("send_manual_reply", inner_->send_manual_reply(t, s, id, text, request));
    }
    Record list_handoffs(Token t, Value s, Value f) override {
        FakeMerchantClient::list_handoffs(t, s, f);
        return inner_->list_handoffs(t, s, f);
    }
    Record get_handoff(Token t, Value s, Value id) override {
        FakeMerchantClient::get_handoff(t, s, id);
        return inner_->get_handoff(t, s, id);
    }
    Record resolve_handoff(Token t, Value s, Value id, Value request) override {
        FakeMerchantClient::resolve_handoff(t, s, id, request);
        return inner_->resolve_handoff(t, s, id, request);
    }
    Record list_channels(Token t, Value s) override {
        FakeMerchantClient::list_channels(t, s);
        return inner_->list_channels(t, s);
    }
    Record connect_telegram(Token t, Value s, Value bot, Value request) override {
        FakeMerchantClient::connect_telegram(t, s, bot, request);
        return inner_->connect_telegram(t, s, bot, request);
    }
    Record disconnect_channel(Token t, Value s, Value channel, Value request) override {
        FakeMerchantClient::disconnect_channel(t, s, channel, request);
        return inner_->disconnect_channel(t, s, channel, request);
    }

  private:
    // Copies the edit under the lock but runs it outside, so an edit may itself use this client
    // without locking the mutex twice.
    Record edited(const std::string& name, Record answer) {
        std::function<Record(Record)> edit;
        {
            std::lock_guard lock(m_);
            if (auto it = edits_.find(name); it != edits_.end()) edit = it->second;
        }
        return edit ? edit(std::move(answer)) : answer;
    }
    struct Failure {
        int times;
        std::string code, message;
    };
    // Runs on the calling thread. The hold comes before the failure lookup, so a test can park a
    // call, arm fail() for it and then release it to see it fail.
    void gate(const std::string& name) {
        std::unique_lock lock(m_);
        if (holds_.count(name)) {
            holds_.erase(name);
            // Moves the name from armed to waiting and wakes wait_until_held(), which watches
            // held_.
            held_.insert(name);
            cv_.notify_all();
            // Waiting gives up the mutex, which is what lets release() get in. The predicate also
            // covers a wake-up meant for another name.
            cv_.wait(lock, [&] { return released_.count(name) > 0; });
            released_.erase(name);
            held_.erase(name);
        }
        auto it = failures_.find(name);
        if (it == failures_.end()) return;
        // Taken as a copy because the next line may erase the entry that the iterator points to.
        Failure failure = it->second;
        if (failure.times > 0 && --it->second.times == 0) failures_.erase(it);
        lock.unlock();
        throw api::MerchantApiError(400, failure.code, failure.message);
    }

    std::shared_ptr<api::MerchantClient> inner_;
    std::mutex m_;
    std::condition_variable cv_;
    // A name goes from holds_ (armed) to held_ (a call is waiting) to released_ (that call may go
    // on), and gate() clears the last two as the call leaves.
    std::set<std::string> holds_, held_, released_;
    std::map<std::string, Failure> failures_;
    std::map<std::string, std::function<Record(Record)>> edits_;
};

// Recorded boxes that also record questions and answer them from a queue (no when it
// is empty); `while_asked` runs inside a question, as the nested loop would.
class AnsweringBoxes final : public RecordedBoxes {
  public:
    std::deque<bool> answers;
    std::function<void()> while_asked;
    bool ask_yes_no(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        shown.push_back({"question", t, m});
        // The callback is cleared before it runs, so a question asked from inside it does not
        // start it again. The answers are read afterwards, so the callback can still queue the
        // reply to this very question.
        if (while_asked) std::exchange(while_asked, nullptr)();
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class ConversationPageTest : public OrderServiceTest {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        OrderServiceTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so it is
        // checked here before anything is built on it.
        if (IsSkipped() || HasFatalFailure()) return;
        database::conversation_message_repository::ensure_conversation_message_tables();
        database::handoff_repository::ensure_handoff_tables();
        env_.emplace();
        clock = env_->clock();
        // The same boxes also go into page_context(), so messages shown by either route end up in
        // one record.
        previous_boxes_ = ui::tk::set_message_boxes(boxes);
        ui::configure_ttk(env_->top());
        content = ui::tk::Widget::create(env_->top(), "frame");
        content.pack({{"fill", "both"}, {"expand", 1}});
        env_->top().geometry("1280x800+0+0");
        start_client();
    }
    void TearDown() override {
        // A call still parked in gate() would keep its worker from finishing, so holds are lifted
        // before the wait. The null checks here matter because TearDown also runs after a SetUp
        // that stopped early.
        if (client) client->release_all();
        ui::components::wait_for_workers();
        destroy_page();
        if (previous_boxes_) ui::tk::set_message_boxes(previous_boxes_);
        env_.reset();
        context.reset();
        client.reset();
        OrderServiceTest::TearDown();
    }
    // Override to drop the page under test. It runs after the wait for workers and before the
    // toplevel goes, so the page's widgets still exist.
    virtual void destroy_page() {}

    // Can be called again with other options. Do so before building the page, since page_context()
    // hands over whichever context is current.
    void start_client(api::InProcessClientOptions options = {}) {
        client = std::make_shared<PageClient>(std::make_shared<api::InProcessMerchantApiClient>(
            std::shared_ptr<const auth::MerchantAuthService>(auth), std::move(options)));
        context = std::make_shared<auth::MerchantAppContext>(client, token);
        context->select_store(store_id);
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }
    ui::PageContext page_context() const {
        return ui::PageContext{.content = content,
                               .session = context,
                               .callbacks = {},
                               .scheduler = clock,
                               .message_boxes = boxes};
    }

    // A conversation of the store; answers its id. Its session id is "<channel>:<customer>".
    std::int64_t add_conversation(const std::string& customer_id, const std::string& name,
                                  const std::string& channel = "telegram",
                                  const std::string& type = "direct",
                                  const std::string& account_name = "Layla Shop Bot") {
        // For channel "telegram" and customer "c1" the account is "telegram-shop" and the session
        // id "telegram:c1". The account is registered once per channel, so account_name counts
        // only for the first conversation there.
        const std::string account = channel + "-shop";
        if (!database::channel_account_repository::get_channel_account(channel, account)) {
            database::channel_account_repository::register_channel_account(
                store_id, channel, account, account_name, "bot");
        }
        Record made = database::conversation_repository::upsert_conversation(
            {.store_id = store_id,
             .channel = channel,
             .channel_account_id = account,
             .external_customer_id = customer_id,
             .session_id = channel + ":" + customer_id,
             .conversation_type = type,
             .customer_display_name = name});
        // The message and handoff helpers look the session id up here, so an id that did not come
        // from add_conversation() makes them throw std::out_of_range.
        sessions_[made["id"].get<std::int64_t>()] = channel + ":" + customer_id;
        return made["id"].get<std::int64_t>();
    }
    void add_message(std::int64_t conversation, const std::string& direction,
                     const std::string& text, const std::string& status = "RECEIVED") {
        // Static, so keys run on across the tests of one process and no two messages added here
        // share one.
        static int serial = 0;
        database::conversation_message_repository::record_conversation_message(
            {.session_id = sessions_.at(conversation),
             .direction = direction,
             .message_key = "m-" + std::to_string(++serial),
             .message_text = text,
             .status = status});
    }
    std::int64_t open_handoff(std::int64_t conversation, const std::string& reason,
                              const std::string& message,
                              const std::optional<std::string>& name = std::nullopt,
                              const std::optional<std::string>& phone = std::nullopt) {
        return database::handoff_repository::upsert_open_handoff(
            store_id, sessions_.at(conversation), reason, message, name, phone);
    }

    // Lets every worker finish and its hand-back run.
    static void settle() { ASSERT_TRUE(ui::components::wait_for_workers()); }
    // Runs pending toolkit events once (hand-backs queued meanwhile).
    static void pump() {
        // Repeated because handling one event can queue another. It does not wait for workers; use
        // settle() or pump_until() for that.
        for (int i = 0; i < 20; ++i) ui::tk::interp().update();
    }
    // Waits until `done` holds while handling events, at most 10 s.
    static bool pump_until(const std::function<bool()>& done) {
        // Suits tests with a held call, whose worker cannot finish and so would not let settle()
        // succeed. The result is false on timeout.
        return ui::tk::interp().run_until(done, 10000);
    }

    std::vector<RecordedBoxes::Shown> shown() const { return boxes->shown; }

    // Optional so that it is built only after the skip checks and can be torn down at a chosen
    // point in TearDown.
    std::optional<UiEnvironment> env_;
    std::shared_ptr<ui::tk::ManualScheduler> clock;
    std::shared_ptr<AnsweringBoxes> boxes = std::make_shared<AnsweringBoxes>();
    std::shared_ptr<PageClient> client;
    std::shared_ptr<auth::MerchantAppContext> context;
    ui::tk::Widget content;

  private:
    std::shared_ptr<ui::tk::MessageBoxes> previous_boxes_;
    std::map<std::int64_t, std::string> sessions_;
};

}  // namespace quilvane::testing
