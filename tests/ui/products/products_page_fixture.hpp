/*
 * Opens a ProductsTab in a Tk window on records that the test has written through the same
 * session. SetUp builds the window, the session and the hook for the image chooser; seed and
 * add_photo store data, and open_page shows what is there by then, so data for the first load must
 * be written before it. While the page runs, a test steers it through boxes->answer and
 * chosen_files, and reads back chooser_titles and the recorded boxes.
 */
#pragma once
// The Products page over a real signed-in context on the in-process client and a fresh
// SQLite file, its catalogue seeded through the session's own operations; message boxes
// that record and answer questions as the test says; an image chooser the test fills.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auth/session_context.hpp"
#include "app/common/base64.hpp"
#include "app/common/ids.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/pages/product_editor.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "tests/desktop_support/ui_environment.hpp"
#include "tests/server/services/catalogue/service_fixture.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::testing {

// Answers a yes/no question at once, so no modal window holds up the test, and adds it to the
// inherited `shown` list.
class AnsweringBoxes : public RecordedBoxes {
  public:
    // Stays in force for every later question until the test changes it, so set it before the
    // action that asks.
    bool answer = true;
    bool ask_yes_no(const std::string& t, const std::string& m, const ui::tk::Widget&) override {
        shown.push_back({"question", t, m});
        return answer;
    }
};

class ProductsPageTest : public ServiceTest {
  protected:
    void SetUp() override {
        QUILVANE_REQUIRE_TK();
        ServiceTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to
        // be checked here before `auth` and `token` are used.
        if (IsSkipped() || HasFatalFailure()) return;
        env_.emplace(UiEnvironmentOptions{});
        top_ = env_->top();
        top_.geometry("1280x820+0+0");
        session = std::make_shared<auth::MerchantAppContext>(
            std::shared_ptr<const auth::MerchantAuthService>(auth), token);
        previous_chooser_ =
            ui::set_image_file_chooser([this](const ui::tk::FileDialogOptions& options) {
                chooser_titles.push_back(options.title);
                // Hands the list over and leaves it empty: a second opening of the chooser gets no
                // files unless the test fills chosen_files again.
                return std::exchange(chosen_files, {});
            });
    }
    void TearDown() override {
        // Workers may still be using the page or the session, so they finish first. The page goes
        // before env_, whose window and clock it was given, and the session before the base is
        // torn down.
        ui::components::wait_for_workers();
        page.reset();
        ui::set_image_file_chooser(previous_chooser_);
        env_.reset();
        session.reset();
        ServiceTest::TearDown();
    }

    void use_language(const std::string& locale) { env_->use_language(locale); }

    // A product with options {color, size, stock, cost}; answers its variant records.
    Record seed(const std::string& name, double price, const Record& options,
                const std::string& description = "") {
        Record variants = Record::array();
        for (const Record& o : options) {
            // The entry ["red", "M", 5, 8] becomes color red, size M, stock 5 and cost_price 8;
            // the null id marks a variant that has none yet.
            variants.push_back(Record{{"variant_id", nullptr},
                                      {"color", o[0]},
                                      {"size", o[1]},
                                      {"stock", o[2]},
                                      {"cost_price", o[3]}});
        }
        return session->save_product_catalog(uuid4_hex(), Record{{"name", name},
                                                                 {"description", description},
                                                                 {"price", price},
                                                                 {"variants", variants}});
    }
    Record add_photo(std::int64_t product, const std::string& filename, const std::string& type,
                     const std::string& bytes, Record color = nullptr, bool primary = false) {
        // Only the bytes are encoded; filename and type go out as given, so a test can send a type
        // that does not match the picture.
        return session->add_product_image(product, Record{{"filename", filename},
                                                          {"content_type", type},
                                                          {"data_base64", base64_encode(bytes)},
                                                          {"color", color},
                                                          {"is_primary", primary}});
    }

    // Builds the page and lets its first load answer.
    ui::ProductsTab& open_page() {
        ui::PageContext context{.content = top_,
                                .session = session,
                                .callbacks = {},
                                .scheduler = env_->clock(),
                                .message_boxes = boxes};
        // On a second call the new page is built before the old one is destroyed, and the
        // reference returned earlier is then dangling.
        page = std::make_unique<ui::ProductsTab>(context);
        page->frame().pack({{"fill", "both"}, {"expand", 1}});
        ui::components::wait_for_workers();
        return *page;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        // Beside the media root, not inside it, so a file to pick does not mix with stored photos.
        const auto path = media_root().parent_path() / name;
        // The unnamed stream closes at the end of this statement, so the bytes are on disk before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::optional<UiEnvironment> env_;
    ui::tk::Widget top_;
    std::shared_ptr<auth::MerchantAppContext> session;
    std::shared_ptr<AnsweringBoxes> boxes = std::make_shared<AnsweringBoxes>();
    std::unique_ptr<ui::ProductsTab> page;
    std::vector<std::string> chosen_files;
    std::vector<std::string> chooser_titles;

  private:
    ui::ImageFileChooser previous_chooser_;
};

}  // namespace quilvane::testing
