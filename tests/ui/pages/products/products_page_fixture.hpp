/*
 * Gives each test a Tk environment, a page harness with a signed-in session, and a Products page
 * that is built only when the test asks for it. A test normally seeds products and photos first,
 * then calls open_page(), then drives the page and reads the boxes it raised. Seeding and the
 * read-back helpers use the harness's service client, while client() is the one on which tests
 * hold, fail, edit and count calls. The page borrows the session, clock and boxes from the
 * fixture, so TearDown lets workers finish and drops the page before anything it was built from.
 */
#pragma once
// The Products page on the page harness (a signed-in context over a forwarding client on
// the in-process one and a fresh SQLite file), its catalogue seeded through the services;
// message boxes that record and answer questions as the test says; an image chooser the
// test fills.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/ids.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/pages/product_editor.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "tests/desktop_support/page_harness.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/support/database_fixture.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

class ProductsPageTest : public ::testing::Test {
  protected:
    // The order matters: the Tk requirement is checked before anything touches the toolkit, the
    // environment exists before the harness, and the window and session are taken from the
    // harness.
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        env_.emplace(UiEnvironmentOptions{});
        h_.emplace(PageHarness::Options{.geometry = "1280x820+0+0"});
        top_ = h_->window();
        session = h_->context();
        // The chooser is shared state outside the fixture and the new one captures `this`, so the
        // previous chooser is kept and put back in TearDown, before this object goes away.
        previous_chooser_ =
            ui::set_image_file_chooser([this](const ui::tk::FileDialogOptions& options) {
                chooser_titles.push_back(options.title);
                // Handing the list over also empties it: files set by a test answer one dialog,
                // and the next dialog gets no files unless the test fills the list again.
                return std::exchange(chosen_files, {});
            });
    }
    void TearDown() override {
        // Workers may still have an outcome to hand to the page, so they finish while the page,
        // the session and the harness are alive.
        ui::components::wait_for_workers();
        page.reset();
        ui::set_image_file_chooser(previous_chooser_);
        session.reset();
        h_.reset();
        env_.reset();
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }
    PageHarness& harness() { return *h_; }
    ForwardingClient& client() { return h_->client(); }

    // A product with options {color, size, stock, cost}, made behind the page's back;
    // answers its variant records.
    Record seed(const std::string& name, double price, const Record& options,
                const std::string& description = "") {
        Record variants = Record::array();
        for (const Record& o : options) {
            // Options are read by position: {"Red", "M", 3, 80} becomes colour Red, size M, stock
            // 3 and cost price 80. The variant id is null because the variant does not exist yet;
            // callers read the real ids from the answer.
            variants.push_back(Record{{"variant_id", nullptr},
                                      {"color", o[0]},
                                      {"size", o[1]},
                                      {"stock", o[2]},
                                      {"cost_price", o[3]}});
        }
        return h_->service_client().save_product_catalog(h_->token(), h_->store_id(), uuid4_hex(),
                                                         Record{{"name", name},
                                                                {"description", description},
                                                                {"price", price},
                                                                {"variants", variants}});
    }
    // The bytes are sent as base64 because the record holds text. Callers take the new photo's id
    // from the first record of the answer.
    Record add_photo(std::int64_t product, const std::string& filename, const std::string& type,
                     const std::string& bytes, Record color = nullptr, bool primary = false) {
        return h_->service_client().add_product_image(h_->token(), h_->store_id(), product,
                                                      Record{{"filename", filename},
                                                             {"content_type", type},
                                                             {"data_base64", base64_encode(bytes)},
                                                             {"color", color},
                                                             {"is_primary", primary}});
    }
    Record images(std::int64_t product) {
        return h_->service_client().list_product_images(h_->token(), h_->store_id(), product);
    }
    Record variants() {
        return h_->service_client().list_product_variants(h_->token(), h_->store_id());
    }

    // Builds the page and lets its first load answer.
    ui::ProductsTab& open_page() {
        // The page gets the environment's clock as its scheduler, so a test moves the page's
        // timers by advancing that clock.
        ui::PageContext context{.content = h_->content(),
                                .session = session,
                                .callbacks = h_->callbacks(),
                                .scheduler = env_->clock(),
                                .message_boxes = boxes};
        // The new page is built before the assignment destroys an old one. A test that opens pages
        // in turn calls page.reset() first, so that two never exist together. The returned
        // reference is good only until the page is reset or replaced.
        page = std::make_unique<ui::ProductsTab>(context);
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        ui::components::wait_for_workers();
        return *page;
    }

    // A file of the test's own with `bytes`; answers its path.
    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = files_.path() / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is given out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Optional so that building waits for SetUp and TearDown can fix the order of release.
    std::optional<UiEnvironment> env_;
    std::optional<PageHarness> h_;
    ui::tk::Widget top_;
    std::shared_ptr<signin::MerchantAppContext> session;
    // Questions are answered yes unless a test says otherwise.
    std::shared_ptr<AnsweringBoxes> boxes = [] {
        auto made = std::make_shared<AnsweringBoxes>();
        made->answer = true;
        return made;
    }();
    std::unique_ptr<ui::ProductsTab> page;
    std::vector<std::string> chosen_files;
    std::vector<std::string> chooser_titles;

  private:
    ui::ImageFileChooser previous_chooser_;
    TempDir files_{"quilvane-product-files"};
};

}  // namespace quilvane::testing
