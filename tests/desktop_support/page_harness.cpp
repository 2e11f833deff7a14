/*
 * Builds a signed-in store and a window for page tests, and takes them down again. The constructor
 * registers a merchant and verifies the e-mail straight on the in-process client, and the token
 * and store id this yields are what connect() needs to wrap that client and open a context.
 * restart_client() goes through connect() again with the same authentication service, token and
 * store, so rows already seeded stay in use. Both it and the destructor release held calls before
 * they wait for the client to go idle.
 */
#include "tests/desktop_support/page_harness.hpp"

#include <stdexcept>
#include <utility>

#include "app/api/in_process_client.hpp"
#include "app/api/local_mode.hpp"
#include "app/auth/merchant_auth_service.hpp"
#include "tests/support/light_dummy_hash.hpp"

namespace quilvane::testing {

PageHarness::PageHarness() : PageHarness(Options{}) {}

PageHarness::PageHarness(Options options) : options_(std::move(options)) {
    auth_ = std::make_shared<const auth::MerchantAuthService>(
        auth::MerchantAuthOptions{.code_generator = [] { return std::string(CODE); },
                                  .dummy_password_hash = light_dummy_password_hash()});
    in_process_ = std::make_shared<api::InProcessMerchantApiClient>(auth_);
    // Registration below writes to the store's tables, so they have to exist first.
    api::prepare_local_store(*in_process_);

    const Record registration = in_process_->register_merchant({
        {"full_name", "Layla Haddad"},
        {"email", options_.email},
        {"phone", "+201001234567"},
        {"store_name", options_.store_name},
        {"country_code", options_.country_code},
        {"password", PASSWORD},
        {"accepted_terms", true},
    });
    store_id_ = registration.at("store").at("id").get<std::int64_t>();
    // CODE matches because the generator given to the service above returns nothing else.
    token_ = in_process_->verify_email(options_.email, CODE).token;

    connect(in_process_);

    // The lambdas share ownership of the counts, so a copy of the callbacks that outlives the
    // harness still has somewhere to write.
    callbacks_.on_inventory_changed = [counts = counts_] { ++counts->inventory; };
    callbacks_.on_accounting_changed = [counts = counts_] { ++counts->accounting; };
    callbacks_.on_store_profile_changed = [counts = counts_](const Record& profile) {
        counts->profiles.push_back(profile);
    };

    window_ = ui::tk::Widget::create(ui::tk::Widget::root(), "toplevel");
    window_.geometry(options_.geometry);
    content_ = ui::tk::Widget::create(window_, "frame", {{"background", "#FFFFFF"}});
    content_.pack({{"fill", "both"}, {"expand", 1}});
}

void PageHarness::connect(std::shared_ptr<api::MerchantClient> in_process) {
    auto client = std::make_shared<ForwardingClient>(in_process);
    auto context = std::make_shared<signin::MerchantAppContext>(client, token_);
    if (context->store_id() != store_id_) {
        throw std::runtime_error("the harness's store did not become the active store");
    }
    // The context's own reads of the session are the harness's, not the page's.
    client->forget_calls();
    // Members change only after the store check, so a throw leaves the previous client and context
    // in place.
    in_process_ = std::move(in_process);
    client_ = std::move(client);
    context_ = std::move(context);
}

void PageHarness::restart_client(api::InProcessClientOptions options) {
    // A held call stays inside the client until released, so waiting first would wait on it.
    client_->release_all();
    client_->wait_until_idle();
    connect(std::make_shared<api::InProcessMerchantApiClient>(auth_, std::move(options)));
}

PageHarness::~PageHarness() {
    client_->release_all();
    client_->wait_until_idle();
    // A test may already have destroyed the window or the interpreter.
    if (ui::tk::Interp::alive() && window_.valid() && window_.exists()) window_.destroy();
}

Record PageHarness::add_product(const std::string& name, double price, int stock,
                                const std::string& size, const std::string& color) {
    // Counts up before use: the first product sends "harness-product-1", the next
    // "harness-product-2", even when their fields are equal.
    const std::string request = "harness-product-" + std::to_string(++products_);
    return in_process_->create_product_variant(
        token_, store_id_, request,
        {{"name", name}, {"price", price}, {"size", size}, {"color", color}, {"stock", stock}});
}

}  // namespace quilvane::testing
