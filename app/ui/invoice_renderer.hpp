#pragma once
// The printable sales invoice: one self-contained HTML document per invoice number in
// the interface language (Arabic right to left, else English), written under the
// program's application-data folder and opened in the default browser. Every value
// taken from the records is HTML-escaped; codes, numbers and amounts sit in
// left-to-right isolates so they read correctly inside Arabic text, and every text the
// server gives sits in an isolate of its own, so direction marks in it stay inside it.
// Safe on any thread (it reads the language and the environment, writes one file).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/merchant_client.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::ui {

// The invoice could not be made: a required key is missing, a value is unusable, the
// invoice number cannot name a file, or the file could not be written.
QUILVANE_ERROR_KIND(InvoiceError, Error);

struct InvoiceExtras {
    // The store logo as get_store_logo_content gives it; none (or empty data) shows none,
    // nor does one over the store logo's 2 MB, not a JPEG or PNG by its signature, or of
    // more pixels than the desktop decodes (judged by its header; the invoice is made
    // without it).
    std::optional<api::ImageContent> logo = std::nullopt;
    // The sales policy view as get_sales_policy gives it, or a bare policy document.
    std::optional<Record> sales_policy = std::nullopt;
    // The active store's country code: the time zone of the two dates.
    std::optional<std::string> country_code = std::nullopt;
    // The footer's PNG bytes; brand_logo_bytes() when not given. Empty shows none.
    std::optional<std::string> brand_logo = std::nullopt;
};

// True for a number the service issues: not empty, only A-Z, a-z, 0-9, the Arabic
// block U+0600..U+06FF, "_" and "-". Anything else ("../x", "a/b") could leave the
// invoices folder or name no file, so it is refused before anything is written.
bool is_valid_invoice_number(std::string_view number);

// The document for an invoice snapshot in the interface language of the moment.
// Throws InvoiceError naming the first missing required key (invoice_number, store,
// order, the order's id, customer_name, phone, address, currency, total, and each
// item's product_name, sku, quantity, unit_price, line_total) or an amount that is not
// a number.
std::string build_invoice_html(const Record& invoice, const InvoiceExtras& extras = {});

// <application data>/Quilvane/invoices.
std::filesystem::path invoice_folder();

// Builds the document, writes it as "<invoice number>.html" in the invoices folder
// (created when missing; an earlier file of that name is replaced) and opens it with
// platform::open_file; returns the file's path. Throws InvoiceError, before anything is
// written, for a missing key or an invoice number that fails is_valid_invoice_number,
// and when the folder or file cannot be written (then nothing is opened). A browser
// that cannot be started is not reported: the file stays written.
std::filesystem::path render_invoice(const Record& invoice, const InvoiceExtras& extras = {});

}  // namespace quilvane::ui
