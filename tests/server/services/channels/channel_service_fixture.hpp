/*
 * Prepares each channel service test and routes what the services emit back to the test.
 * ChannelHost hands out a sink that passes security events on to the in-memory one read by
 * events(), while CapturedLog receives the audit logger's lines. The host and the log handler are
 * installed globally, so SetUp and TearDown must stay paired. Derived fixtures build their
 * services from the shared secrets_ and auth_ and act with store_ and token_, which are filled in
 * only during SetUp.
 */
#pragma once
// Shared set-up of the channel service tests: a store with its merchant and
// session on either backend, a host context whose security events and audit
// log lines are captured, an in-memory secret store with a settable clock and
// a scripted Facebook provider.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/merchant_auth_service.hpp"
#include "app/common/host_context.hpp"
#include "app/database/channel_connection_repository.hpp"
#include "app/database/facebook_page_repository.hpp"
#include "app/database/merchant_account_repository.hpp"
#include "server/security/provider_secret_store.hpp"
#include "server/security/security_events.hpp"
#include "server/services/facebook_onboarding_service.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/tee_sink.hpp"

namespace quilvane::testing {

// Reports an active context and no configuration values, so code that asks the host for a setting
// has to use its own default.
class ChannelHost final : public host::HostApplication {
  public:
    explicit ChannelHost(std::shared_ptr<security::SecurityEventSink> sink)
        : sink_(std::move(sink)) {}
    bool context_active() const override { return true; }
    std::optional<std::string> config(std::string_view) const override { return std::nullopt; }
    std::any extension(std::string_view key) const override {
        // The any holds a shared_ptr to the SecurityEventSink base. Since any_cast needs the exact
        // type, storing a pointer to a concrete sink instead would make a lookup for the base type
        // fail.
        if (key == "security_event_sink") return sink_;
        // An empty any tells the caller that no such extension exists.
        return {};
    }
    std::optional<std::string> request_id() const override { return "req-channels"; }

  private:
    std::shared_ptr<security::SecurityEventSink> sink_;
};

// Every line the audit logger writes, as the host's log would receive it.
class CapturedLog final : public security::LogHandler {
  public:
    void handle(std::string_view, std::string_view, std::string_view message) override {
        // Guards the vector against audit lines written from several threads at once.
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    // Returns a copy taken under the lock, so a test can walk the lines while more are being
    // logged.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Pages and failures scripted per test; records what it was asked.
class ScriptedFacebook final : public services::FacebookProvider {
  public:
    std::vector<services::FacebookPageChoice> pages;
    bool fail_exchange = false;
    bool fail_authorization = false;
    std::string discovery_failure;  // raised by discover_pages when set
    std::string last_state;

    std::string authorization_url(std::string_view state, std::string_view redirect_uri) override {
        if (fail_authorization) throw std::runtime_error("dialog down");
        // Set only after the failure check, so a refused authorization leaves the state of the
        // last successful one in place.
        last_state = std::string(state);
        return "https://facebook.invalid/dialog?state=" + std::string(state) +
               "&redirect_uri=" + std::string(redirect_uri);
    }
    // The result is derived from the code, for example "user-credential-for-abc" for "abc", which
    // lets a test recognise it later. The failure message carries the code too.
    std::string exchange_code(std::string_view code, std::string_view) override {
        if (fail_exchange)
            throw std::runtime_error("exchange refused for code " + std::string(code));
        return "user-credential-for-" + std::string(code);
    }
    // Gives the same scripted pages on every call, whichever credential is passed.
    std::vector<services::FacebookPageChoice> discover_pages(std::string_view) override {
        if (!discovery_failure.empty()) throw std::runtime_error(discovery_failure);
        return pages;
    }
};

class ChannelServiceTest : public StoreBackendTest {
  protected:
    void SetUp() override {
        StoreBackendTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The tables must exist before the store's merchant and session are written below.
        database::merchant_account_repository::ensure_merchant_auth_tables();
        database::facebook_page_repository::ensure_facebook_page_tables();
        database::channel_connection_repository::ensure_channel_connection_tables();
        host::set_host_application(std::make_shared<ChannelHost>(std::make_shared<TeeSink>(sink_)));
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(log_);
        store_ = add_store("Layla Boutique");
        token_ = add_merchant("owner@example.com", store_);
    }
    // GoogleTest runs this even when SetUp returned early, so both globals are cleared
    // unconditionally. Leaving them in place would send a later test's events and log lines to
    // this test's objects.
    void TearDown() override {
        security::get_logger(security::SECURITY_AUDIT_LOGGER).set_handler(nullptr);
        host::set_host_application(nullptr);
        StoreBackendTest::TearDown();
    }

    // A merchant with access to the store and a live session; answers the token.
    std::string add_merchant(const std::string& email, std::int64_t store) {
        namespace repo = database::merchant_account_repository;
        // The session is created directly in the repository with no password login, so the hash
        // text is never checked here.
        std::int64_t id =
            repo::create_merchant(email, "scrypt$test-only")["id"].get<std::int64_t>();
        repo::set_store_membership(id, store);
        merchant_ids_[email] = id;
        return repo::create_auth_session(id);
    }

    // The events so far, each as {"event": ..., metadata...}.
    std::vector<Record> events() const { return sink_->events(); }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const Record& e : sink_->events()) names.push_back(e["event"].get<std::string>());
        return names;
    }
    std::size_t count_events(std::string_view name) const {
        std::size_t n = 0;
        // The comparison yields 0 or 1, so the sum is the number of matching events.
        for (const Record& e : sink_->events()) n += e["event"] == name;
        return n;
    }

    std::shared_ptr<security::InMemorySecurityEventSink> sink_ =
        std::make_shared<security::InMemorySecurityEventSink>();
    std::shared_ptr<CapturedLog> log_ = std::make_shared<CapturedLog>();
    // Clock of the secret store, under the test's control: adding 60 to it ages stored secrets
    // without waiting.
    std::atomic<std::int64_t> secret_now_{1'800'000'000};
    // The clock callback captures this fixture, so the store must not be used after the fixture is
    // destroyed.
    std::shared_ptr<security::InMemorySecretStore> secrets_ =
        std::make_shared<security::InMemorySecretStore>([this] { return secret_now_.load(); });
    std::shared_ptr<auth::MerchantAuthService> auth_ =
        std::make_shared<auth::MerchantAuthService>();
    // Merchant ids by email, for tests that need the id behind a token; adding the same email
    // again would replace the entry.
    std::map<std::string, std::int64_t> merchant_ids_;
    std::int64_t store_ = 0;
    std::string token_;
};

}  // namespace quilvane::testing
