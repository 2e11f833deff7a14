// The store profile, the store logo and invoice snapshots.
#include "app/database/store_profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/base64.hpp"
#include "app/database/order_repository.hpp"
#include "tests/database/order_fixture.hpp"
#include "tests/database/product_image_samples.hpp"

namespace quilvane::testing {
namespace {

namespace accounting = database::accounting_repository;
using accounting::StoreProfileInput;

// A JPEG of exactly `size` bytes.
std::string jpeg_of_size(std::size_t size) {
    // The last two bytes are cut off, zeros fill the string up to size - 2, and FF D9, the JPEG
    // end-of-image marker, closes it. For size 1000 that is 998 bytes plus 2. The size must be no
    // smaller than the sample, or the second resize cuts into the image instead of padding it.
    std::string jpeg = sample_jpeg();
    jpeg.resize(jpeg.size() - 2);
    jpeg.resize(size - 2, '\0');
    return jpeg + std::string("\xFF\xD9", 2);
}

class StoreProfile : public OrderTest {
  protected:
    // Every other field keeps its default, so an update with this input counts as leaving those
    // fields out.
    static StoreProfileInput named(std::string name) { return {.store_name = std::move(name)}; }
    // The declared type is PNG whatever the bytes are, which lets a test send content that
    // contradicts it. The default filename carries a directory part so that the stored name can be
    // seen to drop it.
    Record save_logo(const std::string& bytes, std::string filename = "/tmp/x/My Logo.png") {
        return accounting::save_store_logo(store_id, {.filename = std::move(filename),
                                                      .content_type = "image/png",
                                                      .data_base64 = base64_encode(bytes)});
    }
    // Counts regular files at any depth, so directories left empty do not count. A missing folder
    // gives 0 up front because the directory iterator would throw on it.
    std::size_t files_under(const std::string& folder) const {
        std::size_t n = 0;
        const auto root = media_root() / folder;
        if (!std::filesystem::exists(root)) return 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            n += entry.is_regular_file() ? 1 : 0;
        }
        return n;
    }
};

TEST_P(StoreProfile, DefaultsAndSaving) {
    Record fresh = *accounting::get_store_profile(store_id);
    EXPECT_EQ(fresh["invoice_name"], "Main Street");
    EXPECT_EQ(fresh["invoice_prefix"], "INV");
    EXPECT_EQ(fresh["logo_available"], false);
    // An id without a store gives an empty optional, whereas the update, logo and invoice calls
    // throw for one they cannot find.
    EXPECT_FALSE(accounting::get_store_profile(store_id + 1000));

    // The blanks around the name and currency are there to be trimmed, and "sar" to be
    // upper-cased. The prefix shows that letters outside ASCII are accepted along with digits,
    // dash and underscore.
    Record saved = accounting::update_store_profile(store_id, {.store_name = " Main Road ",
                                                               .phone = "0100",
                                                               .invoice_prefix = "فاتورة_1-",
                                                               .currency = " sar "});
    EXPECT_EQ(saved["store_name"], "Main Road");
    EXPECT_EQ(saved["invoice_name"], "Main Road");
    EXPECT_EQ(saved["currency"], "SAR");
    EXPECT_EQ(saved["invoice_prefix"], "فاتورة_1-");
    EXPECT_EQ(saved["phone"], "0100");
    // A prefix of blanks counts as none given, so the default INV replaces the one saved just
    // before.
    saved = accounting::update_store_profile(store_id,
                                             {.store_name = "Main Road", .invoice_prefix = " "});
    EXPECT_EQ(saved["currency"], "SAR") << "a left-out currency is kept";
    EXPECT_EQ(saved["invoice_prefix"], "INV");
    EXPECT_TRUE(saved["phone"].is_null()) << "a left-out field is stored as absent";
}

TEST_P(StoreProfile, RefusalsKeepTheStoreAsItWas) {
    struct Case {
        StoreProfileInput input;
        const char* message;
    };
    // Each input has a single fault, so the message tells which check refused it. The name of two
    // blanks is missing rather than short, because it is trimmed first.
    const Case cases[] = {
        {{.store_name = "  "}, "A required value is missing."},
        {{.store_name = std::string(121, 'n')}, "A value is longer than allowed."},
        {{.store_name = "A", .invoice_prefix = std::string(25, 'P')},
         "A value is longer than allowed."},
        {{.store_name = "A", .invoice_prefix = "IN V"},
         "Invoice prefix may contain letters, numbers, dashes and underscores only."},
        {{.store_name = "A", .invoice_prefix = "IN.V"},
         "Invoice prefix may contain letters, numbers, dashes and underscores only."},
        {{.store_name = "A", .currency = "EUR"}, "The selected currency is not supported."},
        {{.store_name = "oTHER sTREET"}, "Another Store already uses this name."},
    };
    for (const Case& c : cases) {
        expect_error<InvalidValue>([&] { accounting::update_store_profile(store_id, c.input); },
                                   c.message);
    }
    expect_error<InvalidValue>([] { accounting::update_store_profile(99999, named("Z")); },
                               "Store not found.");
    // The profile is still readable with no row in store_profiles: the defaults are worked out on
    // reading, and neither the reads nor the refused updates insert a row.
    EXPECT_EQ((*accounting::get_store_profile(store_id))["store_name"], "Main Street");
    EXPECT_EQ(count("store_profiles"), 0);
}

TEST_P(StoreProfile, LogoSizeLimitAndReplacement) {
    // The limit is tried from both sides: one byte over is refused here, and exactly
    // MAX_LOGO_BYTES is accepted next. It applies to the decoded image, since the base64 text of
    // the accepted one is about a third longer than the limit.
    expect_error<InvalidValue>(
        [&] {
            accounting::save_store_logo(
                store_id,
                {.content_type = "image/jpeg",
                 .data_base64 = base64_encode(jpeg_of_size(accounting::MAX_LOGO_BYTES + 1))});
        },
        "Store logo must be 2 MB or smaller.");
    // No filename is sent, so the stored name falls back to "store-logo". No profile was saved
    // before either, so the logo alone must bring a profile with the default prefix.
    Record profile = accounting::save_store_logo(
        store_id, {.content_type = "image/jpeg",
                   .data_base64 = base64_encode(jpeg_of_size(accounting::MAX_LOGO_BYTES))});
    EXPECT_TRUE(profile["logo_available"]);
    EXPECT_EQ(profile["logo_original_name"], "store-logo");
    EXPECT_EQ(profile["invoice_prefix"], "INV");
    EXPECT_EQ(files_under("store-" + std::to_string(store_id)), 1u);

    const std::string png = sample_png('x');
    profile = save_logo(png);
    EXPECT_EQ(profile["logo_original_name"], "My Logo.png");
    EXPECT_EQ(files_under("store-" + std::to_string(store_id)), 1u) << "the replaced file is gone";
    std::optional<accounting::StoreLogo> logo = accounting::get_store_logo(store_id);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->data, png);
    EXPECT_EQ(logo->content_type, "image/png");
    EXPECT_EQ(logo->filename, "My Logo.png");

    // The refusal must leave the earlier logo in place, as the key read next still has to name its
    // file.
    expect_error<InvalidValue>([&] { save_logo("not an image"); },
                               "Product image content does not match its file type.");
    // The key is a path relative to the media root. Calling rfind with position 0 tests only the
    // start of the string, so 0 means the key begins with the store's branding folder.
    const std::string key = scalar("SELECT logo_storage_key FROM store_profiles").as_text();
    EXPECT_EQ(key.rfind("store-" + std::to_string(store_id) + "/branding/", 0), 0u) << key;
    // With the file deleted behind the database's back, reading the logo gives nothing instead of
    // throwing, while logo_available stays true because it follows the stored row and not the
    // disk.
    std::filesystem::remove(media_root() / key);
    EXPECT_FALSE(accounting::get_store_logo(store_id));
    EXPECT_TRUE((*accounting::get_store_profile(store_id))["logo_available"]);
}

TEST_P(StoreProfile, ALogoForAMissingStoreLeavesNoFile) {
    // The image itself is valid, so only the missing store can cause the refusal. The count below
    // accepts a folder that was never made as well as an empty one.
    expect_error<InvalidValue>(
        [] {
            accounting::save_store_logo(
                4242, {.content_type = "image/png", .data_base64 = base64_encode(sample_png())});
        },
        "Store not found.");
    EXPECT_EQ(files_under("store-4242"), 0u);
}

TEST_P(StoreProfile, InvoiceIsNumberedAndFrozenAtFirstIssue) {
    run("UPDATE stores SET name = name WHERE id = ?", {store_id});
    const std::int64_t order = add_simple_order("SHIPPED", 100.0);
    const Record detail = *database::order_repository::get_order_details(order, store_id);
    Record invoice = accounting::get_or_create_invoice(store_id, order, detail);
    // The order id is padded with zeros to six digits: order 42 gives "INV-000042". This
    // expression holds for ids of up to six digits, as the unsigned subtraction would wrap beyond
    // that.
    const std::string expected =
        "INV-" + std::string(6 - std::to_string(order).size(), '0') + std::to_string(order);
    EXPECT_EQ(invoice["invoice_number"], expected);
    EXPECT_EQ(invoice["issued_at"].get<std::string>().size(), 19u);
    // The vectors are compared element by element, so this fixes the order of the keys as well as
    // their names.
    std::vector<std::string> keys;
    for (auto it = invoice.begin(); it != invoice.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"invoice_number", "store", "order", "financials",
                                              "returns", "issued_at"}));

    // Three changes follow the first issue: prefix, payment and return. Payment comes before the
    // return, so the status goes from PAID to REFUNDED and shows below that financials are read
    // afresh.
    accounting::update_store_profile(store_id,
                                     {.store_name = "Main Street", .invoice_prefix = "NEW"});
    accounting::update_order_financials(store_id, order,
                                        {.payment_status = "PAID", .paid_amount = 100.0});
    accounting::create_return(
        store_id, order,
        {.items = Record::array(
             {Record{{"order_item_id",
                      scalar("SELECT id FROM order_items WHERE order_id = ?", {order}).as_int()},
                     {"quantity", 1}}}),
         .request_id = "r-1"});
    // The details passed now are empty, yet the invoice must still hold the first ones: the
    // argument counts only when the invoice is created.
    Record again = accounting::get_or_create_invoice(store_id, order, Record::object());
    EXPECT_EQ(again["invoice_number"], expected) << "a later prefix does not renumber";
    EXPECT_EQ(again["store"]["invoice_prefix"], "INV");
    EXPECT_EQ(again["order"], detail);
    EXPECT_EQ(again["issued_at"], invoice["issued_at"]);
    EXPECT_TRUE(again["returns"].empty()) << "a later return is not added";
    EXPECT_EQ(again["financials"]["payment_status"], "REFUNDED") << "financials follow the order";

    // An order without an invoice takes the prefix in force when it is first issued, hence NEW
    // here while the first keeps INV.
    const std::int64_t next = add_simple_order("SHIPPED", 5.0);
    EXPECT_EQ(accounting::get_or_create_invoice(store_id, next, Record::object())["invoice_number"]
                  .get<std::string>()
                  .rfind("NEW-", 0),
              0u);
    // The order exists but is asked for through another store, and is reported like one that does
    // not exist.
    expect_error<InvalidValue>(
        [&] {
            accounting::get_or_create_invoice(other_store_id, add_simple_order(), Record::object());
        },
        "Order not found.");
    // One invoice for each of the two orders issued; neither the repeated call nor the refused one
    // added a row.
    EXPECT_EQ(count("invoices"), 2);
}

QUILVANE_BOTH_BACKENDS(StoreProfile);

}  // namespace
}  // namespace quilvane::testing
