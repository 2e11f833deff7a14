/*
 * Follows a security event from emit_security_event through the installed host to the sink found
 * under the extension key "security_event_sink", and compares what arrives there. The fixture
 * tests install a fake host with an in-memory sink and swap either one to reach a special case.
 * The plain tests call the metadata helpers and the sinks directly, with no host involved.
 * Expected log lines and dumps are compared as exact text, so a change in key order, escaping or
 * filtering shows up here. The installed host and the named loggers outlive a single test, so
 * tests that alter them put them back at the end.
 */
#include "server/security/security_events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <thread>

#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/host_context.hpp"
#include "app/common/text.hpp"

namespace quilvane::security {
namespace {

// Stands in for the running application. Its fields are public so that a test can change the
// context, request id or extensions between two emits without installing a new host.
class FakeHost final : public host::HostApplication {
  public:
    bool active = true;
    std::optional<std::string> request;
    // The transparent comparator std::less<> lets `extension` look up a string_view directly,
    // without building a std::string for the key.
    std::map<std::string, std::any, std::less<>> extensions;

    bool context_active() const override { return active; }
    std::optional<std::string> config(std::string_view) const override { return std::nullopt; }
    // An unknown key gives an empty std::any, which is how the code under test sees that no sink
    // is registered.
    std::any extension(std::string_view key) const override {
        auto it = extensions.find(key);
        return it == extensions.end() ? std::any() : it->second;
    }
    std::optional<std::string> request_id() const override { return request; }
};

// Keeps each log call as "level|logger|message", for example "INFO|security.audit.emit|{...}". The
// parameters arrive with the logger first, but the stored line puts the level first.
class CapturingHandler final : public LogHandler {
  public:
    void handle(std::string_view logger, std::string_view level,
                std::string_view message) override {
        std::lock_guard lock(mutex);
        lines.push_back(std::string(level) + "|" + std::string(logger) + "|" +
                        std::string(message));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class SecurityEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        // std::any gives its content back only for the exact type stored, so the cast registers
        // the sink as a shared pointer to the base class instead of to the in-memory class.
        host_->extensions["security_event_sink"] = std::shared_ptr<SecurityEventSink>(sink_);
        host::set_host_application(host_);
    }
    // Uninstalls the host so that later tests, including the plain ones without this fixture, do
    // not start with it in place.
    void TearDown() override { host::set_host_application(nullptr); }

    std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
    std::shared_ptr<InMemorySecurityEventSink> sink_ =
        std::make_shared<InMemorySecurityEventSink>();
};

TEST_F(SecurityEvents, NothingIsRecordedOutsideTheHostContext) {
    // The sink stays registered, so only the inactive context can keep the event out. The second
    // emit then covers the case of no host at all.
    host_->active = false;
    emit_security_event("telegram_connection_succeeded", {{"store_id", 7}});
    host::set_host_application(nullptr);
    emit_security_event("telegram_connection_succeeded", {{"store_id", 7}});
    EXPECT_TRUE(sink_->events().empty());
}

TEST_F(SecurityEvents, MissingSinkDropsTheEventQuietly) {
    auto handler = std::make_shared<CapturingHandler>();
    Logger& logger = get_logger("security.audit.missing");
    logger.set_handler(handler);
    host_->extensions.clear();
    // A working sink under another key shows that the lookup goes by key: were it to search by
    // type, a line would reach the handler.
    host_->extensions["some_other_extension"] =
        std::make_shared<StructuredSecurityEventSink>(logger);
    EXPECT_NO_THROW(emit_security_event("oauth_page_selected", {{"store_id", 1}}));
    EXPECT_TRUE(handler->lines.empty());
    EXPECT_TRUE(sink_->events().empty());
    // get_logger hands out the same logger for the same name, so the handler is detached here
    // instead of staying on after the test.
    logger.set_handler(nullptr);
}

// The lines a host's log receives for events as the services emit them: the
// Part's fields only, keys sorted, no blanks, pure ASCII, the request id added.
TEST_F(SecurityEvents, EmittedEventsReachTheLogAsExactJsonLines) {
    auto handler = std::make_shared<CapturingHandler>();
    Logger& logger = get_logger("security.audit.emit");
    logger.set_handler(handler);
    host_->extensions["security_event_sink"] =
        std::make_shared<StructuredSecurityEventSink>(logger);
    host_->request = "req-7";
    emit_security_event("telegram_connection_succeeded",
                        {{"store_id", 7}, {"channel", "telegram"}, {"outcome", "connected"}});
    emit_security_event("oauth_callback_failed", {{"store_id", 3},
                                                  {"channel", "facebook"},
                                                  {"outcome", "failed"},
                                                  {"error_type", "FacebookOAuthError"}});
    // Two fields must vanish on the way: "access_token" because its key is not allowed, and
    // "channel" because its value is null.
    emit_security_event("platform_store_discount_changed", {{"merchant_id", 1},
                                                            {"store_id", 9},
                                                            {"outcome", "12.50%"},
                                                            {"access_token", "must not appear"},
                                                            {"channel", nullptr}});
    // Without a host request id the fourth line has no "request_id" key at all, instead of a null
    // one.
    host_->request.reset();
    emit_security_event("provider_credential_removed",
                        {{"store_id", 7},
                         {"channel", "telegram"},
                         {"outcome", "already_absent"},
                         {"reason_code", "\u0645\u062a\u062c\u0631"}});
    const std::string prefix = "INFO|security.audit.emit|";
    EXPECT_EQ(handler->lines,
              (std::vector<std::string>{
                  prefix + R"({"channel":"telegram","event":"telegram_connection_succeeded",)"
                           R"("outcome":"connected","request_id":"req-7","store_id":7})",
                  prefix + R"({"channel":"facebook","error_type":"FacebookOAuthError",)"
                           R"("event":"oauth_callback_failed","outcome":"failed",)"
                           R"("request_id":"req-7","store_id":3})",
                  prefix + R"({"event":"platform_store_discount_changed","merchant_id":1,)"
                           R"("outcome":"12.50%","request_id":"req-7","store_id":9})",
                  prefix + R"({"channel":"telegram","event":"provider_credential_removed",)"
                           R"("outcome":"already_absent",)"
                           R"("reason_code":"\u0645\u062a\u062c\u0631","store_id":7})",
              }));
    logger.set_handler(nullptr);
}

// A host registers its sink as whatever it holds it as: the base class, one of
// the two sinks here, or a class of its own made known once.
TEST_F(SecurityEvents, ASinkIsFoundWhateverTypeItIsRegisteredUnder) {
    class HostSink final : public SecurityEventSink {
      public:
        void emit(std::string_view event_name, const Record&) override {
            names.emplace_back(event_name);
        }
        bool production_ready() const noexcept override { return true; }
        std::vector<std::string> names;
    };
    // Has to run before the "own" emits: a std::any holding a HostSink pointer cannot be read as a
    // pointer to the base class, so the lookup must be told of the type. One call covers both the
    // shared and the plain pointer.
    accept_security_event_sink_type<HostSink>();
    auto handler = std::make_shared<CapturingHandler>();
    Logger& logger = get_logger("security.audit.lookup");
    logger.set_handler(handler);
    auto memory = std::make_shared<InMemorySecurityEventSink>();
    auto structured = std::make_shared<StructuredSecurityEventSink>(logger);
    auto own = std::make_shared<HostSink>();
    // Each name is also used as the event name, so a sink's record tells which registration led to
    // it. The plain pointers stay valid because `memory`, `structured` and `own` live until the
    // test ends.
    const std::vector<std::pair<std::string, std::any>> registrations = {
        {"memory-shared", memory},
        {"memory-plain", memory.get()},
        {"base-shared", std::shared_ptr<SecurityEventSink>(memory)},
        {"base-plain", static_cast<SecurityEventSink*>(memory.get())},
        {"structured-shared", structured},
        {"structured-plain", structured.get()},
        {"own-shared", own},
        {"own-plain", own.get()},
    };
    for (const auto& [name, extension] : registrations) {
        host_->extensions["security_event_sink"] = extension;
        EXPECT_NO_THROW(emit_security_event(name)) << name;
    }
    std::vector<std::string> in_memory;
    for (const Record& event : memory->events()) in_memory.push_back(event["event"]);
    EXPECT_EQ(in_memory, (std::vector<std::string>{"memory-shared", "memory-plain", "base-shared",
                                                   "base-plain"}));
    EXPECT_EQ(handler->lines, (std::vector<std::string>{
                                  R"(INFO|security.audit.lookup|{"event":"structured-shared"})",
                                  R"(INFO|security.audit.lookup|{"event":"structured-plain"})"}));
    EXPECT_EQ(own->names, (std::vector<std::string>{"own-shared", "own-plain"}));

    // An empty pointer holds no sink: the event is dropped.
    host_->extensions["security_event_sink"] = std::shared_ptr<InMemorySecurityEventSink>();
    EXPECT_NO_THROW(emit_security_event("dropped"));
    EXPECT_EQ(memory->events().size(), 4u);
    logger.set_handler(nullptr);
}

TEST_F(SecurityEvents, RequestIdComesFromTheHostUnlessTheCallerGaveOne) {
    host_->request = "req-42";
    emit_security_event("oauth_page_selected", {{"store_id", 1}});
    emit_security_event("oauth_page_selected", {{"request_id", "mine"}});
    host_->request.reset();
    emit_security_event("oauth_page_selected", {{"store_id", 2}});
    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 3u);
    // The in-memory record keeps the order of insertion, with the request id appended last,
    // whereas the structured sink sorts its keys.
    EXPECT_EQ(events[0].dump(),
              R"({"event":"oauth_page_selected","store_id":1,"request_id":"req-42"})");
    // An id given by the caller wins over the host's "req-42".
    EXPECT_EQ(events[1]["request_id"], "mine");
    EXPECT_FALSE(events[2].contains("request_id"));
}

TEST_F(SecurityEvents, SinkErrorsReachTheCaller) {
    class Broken final : public SecurityEventSink {
      public:
        void emit(std::string_view, const Record&) override { throw Error("log backend down"); }
        bool production_ready() const noexcept override { return true; }
    };
    // Broken is never made known to the lookup, so it is registered as a pointer to the base
    // class.
    host_->extensions["security_event_sink"] =
        std::shared_ptr<SecurityEventSink>(std::make_shared<Broken>());
    EXPECT_THROW(emit_security_event("x"), Error);
    // A value of an unrelated type is an error, while a missing key or a null pointer only drops
    // the event.
    host_->extensions["security_event_sink"] = std::string("not a sink");
    EXPECT_THROW(emit_security_event("x"), Error);
}

TEST(SecurityMetadata, KeepsOnlyWhitelistedKeysWithValues) {
    const Record filtered = safe_metadata({{"store_id", 7},
                                           {"event", "forged"},
                                           {"token", "secret"},
                                           {"password", "hunter2"},
                                           {"channel", nullptr},
                                           {"outcome", false},
                                           {"merchant_id", 0},
                                           {"client_ip", 1.5},
                                           {"path", Record::array({"a", 1})},
                                           {"method", Record{{"k", "v"}}}});
    // Only null counts as having no value: false and 0 stay. The array and the object become their
    // JSON text, which is why their quotes appear escaped.
    EXPECT_EQ(filtered.dump(), R"({"store_id":7,"outcome":false,"merchant_id":0,"client_ip":1.5,)"
                               R"("path":"[\"a\",1]","method":"{\"k\":\"v\"}"})");
    EXPECT_EQ(safe_metadata(Record()).dump(), "{}");
    // The event name comes from the first argument alone, since "event" is not an accepted
    // metadata key.
    EXPECT_EQ(security_event("real", {{"event", "forged"}}).dump(), R"({"event":"real"})");
}

TEST(SecurityMetadata, LongTextIsCutToTwoHundredFiftySixCharacters) {
    std::string arabic;
    for (int i = 0; i < 300; ++i) arabic += "\u0645";
    const Record filtered =
        safe_metadata({{"reason_code", std::string(300, 'x')}, {"error_type", arabic}});
    EXPECT_EQ(filtered["reason_code"].get<std::string>(), std::string(256, 'x'));
    // The limit counts characters and not bytes: each of these letters takes two bytes in UTF-8,
    // so 300 letters are 600 bytes and the 256 kept are 512.
    EXPECT_EQ(text::length(filtered["error_type"].get<std::string>()), 256u);
    // The bytes 0xff and 0xfe never occur in UTF-8, so the text has to be repaired before it is
    // kept.
    const Record odd = safe_metadata({{"path", std::string("\xff\xfe")}});
    EXPECT_TRUE(text::is_valid_utf8(odd["path"].get<std::string>()));
}

TEST(SecurityMetadata, AnonymousSubjectIsTheDigestOfTheFoldedText) {
    // Surrounding blanks are removed and letters lowered before hashing, so different spellings of
    // one address give the same digest.
    EXPECT_EQ(anonymous_subject("  Layla@Example.COM "), sha256_hex("layla@example.com"));
    EXPECT_EQ(anonymous_subject(""), sha256_hex(""));
}

TEST(StructuredSink, WritesOneSortedAsciiLinePerEvent) {
    auto handler = std::make_shared<CapturingHandler>();
    Logger& logger = get_logger("security.audit.test");
    logger.set_handler(handler);
    StructuredSecurityEventSink sink(logger);
    EXPECT_TRUE(sink.production_ready());
    // Called without emit_security_event in between, the sink still has to drop "secret" by
    // itself.
    sink.emit("telegram_connection_succeeded", {{"store_id", 7},
                                                {"outcome", "connected"},
                                                {"request_id", "req-1"},
                                                {"channel", "telegram"},
                                                {"secret", "must not appear"}});
    // U+1F600 lies beyond the sixteen-bit range, so its ASCII form is a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten bits de00.
    sink.emit("oauth_callback_failed", {{"error_type", "خطأ \U0001F600"}, {"store_id", nullptr}});
    ASSERT_EQ(handler->lines.size(), 2u);
    EXPECT_EQ(handler->lines[0],
              "INFO|security.audit.test|"
              R"({"channel":"telegram","event":"telegram_connection_succeeded",)"
              R"("outcome":"connected","request_id":"req-1","store_id":7})");
    EXPECT_EQ(
        handler->lines[1],
        "INFO|security.audit.test|"
        R"({"error_type":"\u062e\u0637\u0623 \ud83d\ude00","event":"oauth_callback_failed"})");
    logger.set_handler(nullptr);
}

TEST(StructuredSink, DefaultsToTheSecurityAuditLoggerOnStderr) {
    ::testing::internal::CaptureStderr();
    // No handler is attached to the default logger, so the line goes to stderr with blanks between
    // the parts and a newline at the end.
    StructuredSecurityEventSink().emit("platform_store_discount_changed",
                                       {{"outcome", "12.50%"}, {"store_id", 3}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "INFO security.audit "
              R"({"event":"platform_store_discount_changed","outcome":"12.50%","store_id":3})"
              "\n");
    EXPECT_EQ(&get_logger("security.audit"), &get_logger(SECURITY_AUDIT_LOGGER));
}

TEST(StructuredSink, NonFiniteNumbersAreWrittenAsText) {
    auto handler = std::make_shared<CapturingHandler>();
    Logger& logger = get_logger("security.audit.nan");
    logger.set_handler(handler);
    StructuredSecurityEventSink sink(logger);
    // JSON has no number for infinity, so the value must turn into the string "inf" instead of
    // making the emit fail.
    EXPECT_NO_THROW(sink.emit("x", {{"reason_code", std::numeric_limits<double>::infinity()}}));
    ASSERT_EQ(handler->lines.size(), 1u);
    EXPECT_EQ(handler->lines[0], R"(INFO|security.audit.nan|{"event":"x","reason_code":"inf"})");
}

TEST(InMemorySink, ConcurrentEmitsLoseNothing) {
    InMemorySecurityEventSink sink;
    EXPECT_FALSE(sink.production_ready());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&sink, t] {
            // The ids cannot collide because `i` stays below 1000: thread 3 writes 3000 to 3199.
            // Eight threads with 200 emits each make 1600 distinct ids, so a lost or doubled event
            // changes one of the two counts.
            for (int i = 0; i < 200; ++i) sink.emit("e", {{"store_id", t * 1000 + i}});
        });
    }
    // All threads must have finished before the events are read, or the count could be taken too
    // early.
    for (auto& th : threads) th.join();
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1600u);
    std::set<std::int64_t> ids;
    for (const auto& e : events) ids.insert(e["store_id"].get<std::int64_t>());
    EXPECT_EQ(ids.size(), 1600u);
}

}  // namespace
}  // namespace quilvane::security
