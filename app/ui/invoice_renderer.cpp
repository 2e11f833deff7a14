/*
 * Turns an invoice record into an HTML page with its images embedded, writes it to the invoices
 * folder and tries to open it. render_invoice gets the page from build_invoice_html, which runs a
 * short-lived Document; that checks the required keys, reads the currency and joins the sections.
 * The section methods return finished HTML, so record values are escaped, and on the page also
 * isolated, where they are read. Missing keys, amounts that are not numbers and write failures end
 * the call with InvoiceError, while an unusable logo is just left out.
 */
#include "app/ui/invoice_renderer.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/image_limits.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/money.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/integrations/brand_assets.hpp"
#include "app/platform/app_data.hpp"
#include "app/platform/open_external.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/store_datetime.hpp"
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/image.hpp"

namespace quilvane::ui {

namespace {

namespace fs = std::filesystem;

// One shape serves all three tables. The views point at string literals, so the tables need no
// allocation and stay valid throughout.
struct Label {
    std::string_view key, en, ar;
};

// The texts go into the page unescaped, so a new entry must be valid HTML as it stands. The array
// size must grow with the list: too small does not compile, too large leaves blank entries at the
// end.
constexpr std::array<Label, 23> kLabels{{
    {"invoice", "Sales invoice", "فاتورة بيع"},
    {"invoice_no", "Invoice number", "رقم الفاتورة"},
    {"issued", "Issued", "تاريخ الإصدار"},
    {"customer", "Customer details", "بيانات العميل"},
    {"order", "Order details", "بيانات الطلب"},
    {"order_no", "Order number", "رقم الطلب"},
    {"order_date", "Order date", "تاريخ الطلب"},
    {"payment", "Payment status", "حالة الدفع"},
    {"tax_no", "Tax number", "الرقم الضريبي"},
    {"product", "Product", "المنتج"},
    {"quantity", "Quantity", "الكمية"},
    {"unit", "Unit price", "سعر الوحدة"},
    {"total", "Total", "الإجمالي"},
    {"subtotal", "Products subtotal", "إجمالي المنتجات"},
    {"discount", "Discount", "الخصم"},
    {"shipping", "Shipping", "الشحن"},
    {"tax", "Tax", "الضريبة"},
    {"due", "Amount due", "المطلوب"},
    {"invoice_total", "Invoice total", "إجمالي الفاتورة"},
    {"paid", "Amount paid", "المدفوع"},
    {"remaining", "Balance due", "المتبقي"},
    {"policies", "After-sale policies", "سياسات ما بعد البيع"},
    {"print", "Print / Save PDF", "طباعة / حفظ PDF"},
}};

// The keys are in capitals because payment_status turns the code to upper case before comparing.
// The warranty table follows the same rule.
constexpr std::array<Label, 5> kPaymentStatuses{{
    {"UNPAID", "Unpaid", "غير مدفوع"},
    {"PARTIALLY_PAID", "Partially paid", "مدفوع جزئيًا"},
    {"PAID", "Paid", "مدفوع"},
    {"PARTIALLY_REFUNDED", "Partially refunded", "مسترد جزئيًا"},
    {"REFUNDED", "Refunded", "مسترد"},
}};

constexpr std::array<Label, 3> kWarrantyTypes{{
    {"NONE", "No warranty", "لا يوجد ضمان"},
    {"STORE", "Store warranty", "ضمان المتجر"},
    {"MANUFACTURER", "Manufacturer warranty", "ضمان الشركة المصنعة"},
}};

constexpr const char* kSeparator = " · ";

#include "app/ui/invoice_style.inc"

// `html` (already escaped) in a left-to-right isolate.
std::string ltr(const std::string& html) { return "<bdi dir=\"ltr\">" + html + "</bdi>"; }

// A text the server gives, escaped and isolated with the direction of its first strong
// letter: direction marks inside it (an override U+202E) end with it and cannot turn the
// text around it. Inside, the desktop's display rule holds its Latin codes, so the browser
// reads "مقاس 4-5Y" as the Orders page shows it, not as "5Y-4".
std::string isolated(const std::string& text) {
    // The display rule runs on the raw text and escaping comes after it, so the rule sees real
    // characters and whatever it adds is escaped too.
    return "<bdi>" + text::html_escape(tk::hold_latin_codes(text)) + "</bdi>";
}

// Whether the store logo may go into the document: no larger than a store logo may be, a
// JPEG or PNG by its signature, and of no more pixels than the desktop would decode (the
// browser decodes it whole). Only its header is read.
bool embeddable_logo(const std::string& bytes) {
    // The size is checked first, so the header of an oversized or empty file is never parsed.
    if (bytes.empty() || bytes.size() > image_limits::MAX_STORE_LOGO_BYTES) return false;
    try {
        const tk::ImageHeader header = tk::read_image_header(bytes);
        // The cast makes the product 64-bit: 60000 by 60000 is 3.6 billion, beyond a 32-bit int.
        return static_cast<std::int64_t>(header.width) * header.height <= tk::kMaxDecodedPixels;
    } catch (const tk::ImageError&) {
        // An unreadable image costs only the logo; the invoice is still made.
        return false;
    }
}

// A required key of `record`, named `path` in the error.
const Record& required(const Record& record, std::string_view key, const std::string& path) {
    // `key` is looked up in the direct parent, while `path` tells the reader where it was missing,
    // such as "order.items[0].sku".
    const Record* value = checked::find(record, key);
    if (value == nullptr) {
        throw InvoiceError(fmt::format("The invoice lacks the required key \"{}\".", path));
    }
    return *value;
}

// An amount: a number or numeric text; absent (or null) counts as 0.
double amount(const Record& value, std::string_view what) {
    if (value.is_null()) return 0;
    const std::optional<double> v = checked::number_in(value);
    // Text that is not a number stops the invoice instead of counting as 0, which would print a
    // wrong total.
    if (!v) throw InvoiceError(fmt::format("The invoice's {} is not a number.", what));
    return *v;
}

// Two decimals with commas between thousands: 1234.5 -> "1,234.50".
std::string grouped(double value) {
    double r = round_money(value);
    if (r == 0) r = 0;  // no "-0.00"
    // Grouping works on the absolute value and the sign is put back at the end, so no comma can
    // follow the minus.
    const std::string digits = fmt::format("{:.2f}", std::fabs(r));
    const std::size_t point = digits.find('.');
    std::string out;
    for (std::size_t i = 0; i < point; ++i) {
        // `point - i` is the number of integer digits still to write. In "1234.50" the point is at
        // 4, so the comma comes at i = 1 with three left; `i > 0` keeps "123" from starting with
        // one.
        if (i > 0 && (point - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (r < 0 ? "-" : "") + out + digits.substr(point);
}

// Builds the page for one invoice. It keeps references to the record and the extras, so both must
// outlive it. The language is read once in the constructor, so a page cannot mix two languages if
// the setting changes meanwhile.
class Document {
  public:
    Document(const Record& invoice, const InvoiceExtras& extras)
        : invoice_(invoice), extras_(extras), arabic_(get_locale() == "ar") {}

    std::string build();

  private:
    std::string label(std::string_view key) const {
        for (const Label& l : kLabels) {
            if (l.key == key) return std::string(arabic_ ? l.ar : l.en);
        }
        // An unknown key is shown as itself, so a mistyped one is visible on the page instead of
        // raising an error.
        return std::string(key);
    }
    std::string pick(std::string_view en, std::string_view ar) const {
        return std::string(arabic_ ? ar : en);
    }
    // An amount in the order's currency, `prefix` ("- ") inside the same isolate.
    std::string money(double value, std::string_view prefix = "") const {
        // Sign, number and currency share one left-to-right isolate, so "- 50.00" and its currency
        // keep their order on an Arabic page too.
        return ltr(text::html_escape(std::string(prefix) + grouped(value) + " " + currency_));
    }
    // An unreadable date is shown as the server gave it, so it is isolated as data.
    std::string date(const Record& value) const {
        return isolated(format_store_datetime_value(
            value, {.country_code = extras_.country_code, .locale = arabic_ ? "ar" : "en"}));
    }
    // Both texts are inserted as they are: the caller must pass HTML that is already escaped.
    static std::string line(const std::string& name, const std::string& value,
                            const char* cls = "line") {
        return fmt::format("<div class=\"{}\"><span>{}</span><strong>{}</strong></div>", cls, name,
                           value);
    }
    void check_required();
    std::string header() const;
    std::string boxes() const;
    std::string items() const;
    std::string totals() const;
    std::string policies() const;
    std::string footer() const;
    // The payment status name, as HTML.
    std::string payment_status() const;
    // The parts of a returns or exchanges line, as HTML: our words, the server's in isolates.
    std::vector<std::string> term_parts(const Record& section, std::string_view noun_en,
                                        std::string_view noun_ar) const;

    const Record& invoice_;
    const InvoiceExtras& extras_;
    bool arabic_;
    // Empty until build() sets it. money() reads it, so no amount may be formatted before that.
    std::string currency_;
};

// Runs before any HTML is made and throws at the first missing key. It tests for presence; whether
// amounts are numbers is found out later by amount().
void Document::check_required() {
    required(invoice_, "invoice_number", "invoice_number");
    required(invoice_, "store", "store");
    const Record& order = required(invoice_, "order", "order");
    for (const char* key : {"id", "customer_name", "phone", "address", "currency", "total"}) {
        required(order, key, std::string("order.") + key);
    }
    const Record& list = checked::member_or_null(order, "items");
    // `items` that is absent or not a list is accepted and leads to a table without rows.
    if (!list.is_array()) return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const char* key : {"product_name", "sku", "quantity", "unit_price", "line_total"}) {
            required(list[i], key, fmt::format("order.items[{}].{}", i, key));
        }
    }
}

std::string Document::header() const {
    const Record& store = checked::member_or_null(invoice_, "store");
    std::string brand = "<div class=\"brand\">";
    if (extras_.logo && embeddable_logo(extras_.logo->data)) {
        // A logo without a content type is declared as PNG.
        const std::string type =
            extras_.logo->content_type.empty() ? "image/png" : extras_.logo->content_type;
        // The type comes from a server and sits in an attribute: escaped like any value.
        brand +=
            fmt::format("<img class=\"store-logo\" alt=\"Store logo\" src=\"data:{};base64,{}\">",
                        text::html_escape(type), base64_encode(extras_.logo->data));
    }
    std::string name = text::trim(loose::text_at(store, "invoice_name"));
    // The invoice name wins; the store name steps in when it is absent or only blanks.
    if (name.empty()) name = loose::text_at(store, "store_name");
    std::vector<std::string> contacts;
    for (const char* key : {"phone", "email"}) {
        const std::string value = text::trim(loose::text_at(store, key));
        // Each contact gets its own left-to-right isolate, so the plus of a phone number stays in
        // front on an Arabic page. Blank ones are skipped and leave no stray separator.
        if (!value.empty()) contacts.push_back(ltr(text::html_escape(value)));
    }
    // The last closing div here ends the "brand" block opened at the top of the method.
    brand += fmt::format(
        "<div class=\"brand-text\"><h1>{}</h1><div class=\"muted\">{}</div>"
        "<div class=\"muted\">{}</div></div></div>",
        isolated(name), fmt::join(contacts, kSeparator),
        isolated(loose::text_at(store, "address")));
    const std::string meta = fmt::format(
        "<div class=\"invoice-meta\"><div class=\"tag\">{}</div>{}{}</div>", label("invoice"),
        line(label("invoice_no"),
             ltr(text::html_escape(loose::text_at(invoice_, "invoice_number")))),
        line(label("issued"), date(checked::member_or_null(invoice_, "issued_at"))));
    return "<header class=\"header\">" + brand + meta + "</header>";
}

std::string Document::payment_status() const {
    // Trimming and upper case let " paid " find PAID. A missing or blank status counts as UNPAID.
    std::string code = text::upper(text::trim(
        loose::text_at(checked::member_or_null(invoice_, "financials"), "payment_status")));
    if (code.empty()) code = "UNPAID";
    for (const Label& l : kPaymentStatuses) {
        if (l.key == code) return std::string(arabic_ ? l.ar : l.en);
    }
    // A code outside the table is still shown, made readable: "ON_HOLD" becomes "ON HOLD" and is
    // then title-cased. It is the server's text, so unlike the table names it is isolated.
    for (char& c : code) {
        if (c == '_') c = ' ';
    }
    return isolated(text::title(code));
}

std::string Document::boxes() const {
    const Record& order = checked::member_or_null(invoice_, "order");
    const Record& store = checked::member_or_null(invoice_, "store");
    const std::string customer =
        fmt::format("<div class=\"box\"><h3>{}</h3><p><b>{}</b></p><p>{}</p><p>{}</p></div>",
                    label("customer"), isolated(loose::text_at(order, "customer_name")),
                    ltr(text::html_escape(loose::text_at(order, "phone"))),
                    isolated(loose::text_at(order, "address")));
    std::string id = text::trim(loose::text_at(order, "id"));
    // Short ids are padded with zeros to six places: "42" becomes "000042". Longer ones stay
    // whole, and the test also keeps the unsigned subtraction from wrapping.
    if (id.size() < 6) id.insert(0, 6 - id.size(), '0');
    std::string details =
        line(label("order_no"), ltr(text::html_escape("#" + id))) +
        line(label("order_date"), date(checked::member_or_null(order, "created_at"))) +
        line(label("payment"), payment_status());
    const std::string tax_number = text::trim(loose::text_at(store, "tax_number"));
    // The tax number has a line only when the store has one.
    if (!tax_number.empty()) details += line(label("tax_no"), ltr(text::html_escape(tax_number)));
    return fmt::format(
        "<section class=\"boxes\">{}<div class=\"box\"><h3>{}</h3>{}</div></section>", customer,
        label("order"), details);
}

std::string Document::items() const {
    std::string rows;
    const Record& list =
        checked::member_or_null(checked::member_or_null(invoice_, "order"), "items");
    if (list.is_array()) {
        for (const Record& item : list) {
            std::vector<std::string> variant;
            for (const char* key : {"color", "size"}) {
                const std::string value = text::trim(loose::text_at(item, key));
                // A missing colour or size is left out, so an item with only a size shows no
                // dangling slash.
                if (!value.empty()) variant.push_back(isolated(value));
            }
            // Colour and size each in an isolate of its own.
            const std::string variant_html =
                variant.empty() ? "—" : fmt::format("{}", fmt::join(variant, " / "));
            // The quantity is cut to a whole number for display: 2.9 prints as "2", where the
            // format alone would round to "3". The line total is printed as received and not
            // recalculated from it.
            const double quantity =
                amount(checked::member_or_null(item, "quantity"), "item quantity");
            rows += fmt::format(
                "<tr><td><div class=\"product\">{}</div><div class=\"variant\">{}{}{}</div></td>"
                "<td>{}</td><td>{}</td><td>{}</td></tr>",
                isolated(loose::text_at(item, "product_name")), variant_html, kSeparator,
                ltr(text::html_escape(loose::text_at(item, "sku"))),
                ltr(fmt::format("{:.0f}", std::trunc(quantity))),
                money(amount(checked::member_or_null(item, "unit_price"), "unit price")),
                money(amount(checked::member_or_null(item, "line_total"), "line total")));
        }
    }
    return fmt::format(
        "<table class=\"items\"><thead><tr><th>{}</th><th>{}</th><th>{}</th><th>{}</th></tr>"
        "</thead><tbody>{}</tbody></table>",
        label("product"), label("quantity"), label("unit"), label("total"), rows);
}

// The subtotal is the order's total; the other amounts come from `financials`, where an absent one
// counts as 0. With 500, discount 50, shipping 30, no tax and 200 paid, the invoice total is 480
// and the balance 280.
std::string Document::totals() const {
    const Record& financials = checked::member_or_null(invoice_, "financials");
    const double subtotal =
        amount(checked::member_or_null(checked::member_or_null(invoice_, "order"), "total"),
               "order total");
    const double discount =
        amount(checked::member_or_null(financials, "discount_amount"), "discount");
    const double shipping =
        amount(checked::member_or_null(financials, "shipping_income"), "shipping income");
    const double tax = amount(checked::member_or_null(financials, "tax_amount"), "tax");
    // A negative paid amount counts as nothing paid, which also selects the shorter layout below.
    const double paid =
        std::max(0.0, amount(checked::member_or_null(financials, "paid_amount"), "paid amount"));
    const double invoice_total = subtotal - discount + shipping + tax;

    std::string out = line(label("subtotal"), money(subtotal));
    // Discount, shipping and tax have a line only when they are not zero.
    if (discount != 0) out += line(label("discount"), money(discount, "- "));
    if (shipping != 0) out += line(label("shipping"), money(shipping));
    if (tax != 0) out += line(label("tax"), money(tax));
    // With a payment the page shows total, paid and balance; without one, a single amount due. In
    // both cases the last line is the highlighted one.
    if (paid > 0) {
        out += line(label("invoice_total"), money(invoice_total));
        out += line(label("paid"), money(paid, "- "));
        // An overpaid invoice shows a balance of 0.00, not a negative one.
        out += line(label("remaining"), money(std::max(0.0, invoice_total - paid)), "line grand");
    } else {
        out += line(label("due"), money(invoice_total), "line grand");
    }
    return "<section class=\"totals\">" + out + "</section>";
}

// Each condition of a section that is not blank, trimmed, in an isolate of its own.
void add_conditions(const Record& section, std::vector<std::string>& parts) {
    const Record& conditions = checked::member_or_null(section, "conditions");
    // Conditions that are absent or not a list add nothing.
    if (!conditions.is_array()) return;
    for (const Record& c : conditions) {
        const std::string text = text::trim(loose::to_text(c));
        if (!text.empty()) parts.push_back(isolated(text));
    }
}

std::vector<std::string> Document::term_parts(const Record& section, std::string_view noun_en,
                                              std::string_view noun_ar) const {
    std::vector<std::string> parts;
    const Record& allowed = checked::member_or_null(section, "allowed");
    // Only a real boolean makes a statement: true gives "Returns available within 14 days", false
    // "Returns unavailable". Without one the section says nothing about permission and lists just
    // its conditions.
    if (allowed.is_boolean()) {
        std::string part = pick(noun_en, noun_ar);
        if (allowed.get<bool>()) {
            part += pick(" available", " متاح");
            const Record& days = checked::member_or_null(section, "window_days");
            // Without a window the sentence ends at "available" and names no period.
            if (!days.is_null()) {
                const std::string n =
                    days.is_number() && days.get<double>() == std::trunc(days.get<double>())
                        ? fmt::format("{:.0f}", days.get<double>())
                        : isolated(loose::to_text(days));
                part +=
                    arabic_ ? fmt::format(" خلال {} يوم", n) : fmt::format(" within {} days", n);
            }
        } else {
            part += pick(" unavailable", " غير متاح");
        }
        parts.push_back(part);
    }
    add_conditions(section, parts);
    return parts;
}

// Returns an empty string when there is no policy or nothing in it to show, so the page has no
// empty section.
std::string Document::policies() const {
    if (!extras_.sales_policy) return "";
    const Record* document = &*extras_.sales_policy;
    const Record& inner = checked::member_or_null(*document, "policy");
    // The policy may sit inside a "policy" object or be the record itself. A filled inner object
    // is used; otherwise the outer one stays. The pointer leads into `extras_`, so nothing is
    // copied.
    if (inner.is_object() && !inner.empty()) document = &inner;

    std::string rows;
    // A row without parts is skipped. The title is escaped here, but the parts must already be
    // HTML, because they carry isolates.
    auto add_row = [&](const std::string& title, const std::vector<std::string>& parts) {
        if (parts.empty()) return;
        rows += fmt::format("<div class=\"policy-row\"><b>{}</b><span>{}</span></div>",
                            text::html_escape(title), fmt::join(parts, kSeparator));
    };
    const Record& returns = checked::member_or_null(*document, "returns");
    if (returns.is_object())
        add_row(pick("Returns", "الاسترجاع"), term_parts(returns, "Returns", "الاسترجاع"));
    const Record& exchanges = checked::member_or_null(*document, "exchanges");
    if (exchanges.is_object()) {
        add_row(pick("Exchanges", "الاستبدال"), term_parts(exchanges, "Exchanges", "الاستبدال"));
    }
    const Record& warranty = checked::member_or_null(*document, "warranty");
    const std::string type = text::upper(text::trim(loose::text_at(warranty, "type")));
    if (!type.empty()) {
        // The generic word stands first and is replaced when the type is in the table, so an
        // unknown type still gets a row.
        std::vector<std::string> parts{pick("Warranty", "الضمان")};
        for (const Label& l : kWarrantyTypes) {
            if (l.key == type) parts[0] = std::string(arabic_ ? l.ar : l.en);
        }
        const std::string duration = text::trim(loose::text_at(warranty, "duration"));
        if (!duration.empty()) parts.push_back(isolated(duration));
        add_conditions(warranty, parts);
        add_row(pick("Warranty", "الضمان"), parts);
    }
    // The heading appears only when at least one row was made.
    if (rows.empty()) return "";
    return fmt::format("<section class=\"policies\"><h2>{}</h2>{}</section>", label("policies"),
                       rows);
}

std::string Document::footer() const {
    // A brand logo in the extras takes precedence even when it is empty, and an empty one leaves
    // the image out. The built-in logo is used only when none was set.
    const std::string brand_logo =
        extras_.brand_logo ? *extras_.brand_logo : integrations::brand_logo_bytes();
    std::string out = "<footer class=\"footer\">";
    if (!brand_logo.empty()) {
        out += fmt::format(
            "<img class=\"brand-logo\" alt=\"Quilvane\" width=\"24\" height=\"24\" "
            "src=\"data:image/png;base64,{}\">",
            base64_encode(brand_logo));
    }
    out += "<div>" +
           pick("Thank you for your business · Electronically issued by Quilvane",
                "شكرًا لتعاملكم معنا · هذه الفاتورة صادرة إلكترونيًا من نظام كويلفان") +
           "</div></footer>";
    return out;
}

// The order matters: required keys are checked first, then the currency is read, and only then are
// the sections made, since items and totals print amounts with it.
std::string Document::build() {
    check_required();
    currency_ = loose::text_at(checked::member_or_null(invoice_, "order"), "currency");
    // Every part is made before anything is joined, so a bad amount fails the whole call.
    const std::string body = header() + boxes() + items() + totals() + policies() + footer();
    // The style sheet is passed as an argument, so its braces are not taken for replacement
    // fields. The title gets the number escaped but not isolated, because a title element holds
    // only text.
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"{}\" dir=\"{}\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>{}</title>\n<style>{}</style>\n</head>\n<body>\n"
        "<button class=\"print-button\" type=\"button\" onclick=\"window.print()\">{}</button>\n"
        "<main class=\"sheet\">{}</main>\n</body>\n</html>\n",
        arabic_ ? "ar" : "en", arabic_ ? "rtl" : "ltr",
        text::html_escape(loose::text_at(invoice_, "invoice_number")), kStyleSheet, label("print"),
        body);
}

// A UTF-8 name as a path on every platform.
fs::path utf8_path(const std::string& name) {
    // The char8_t string marks the bytes as UTF-8. On Windows a plain narrow string would be read
    // in the system code page and garble Arabic letters in the name.
    return fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

// The number becomes a file name, so only Latin letters, ASCII digits, the Arabic block U+0600 to
// U+06FF, '_' and '-' pass. "INV-1024" is accepted; "INV/7" and "a.b" are not, so a number cannot
// name another folder. UTF-8 is checked before decoding, and an empty number fails.
bool is_valid_invoice_number(std::string_view number) {
    if (number.empty() || !text::is_valid_utf8(number)) return false;
    for (char32_t c : text::to_u32(number)) {
        const bool ok = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                        (c >= U'0' && c <= U'9') || (c >= 0x0600 && c <= 0x06FF) || c == U'_' ||
                        c == U'-';
        if (!ok) return false;
    }
    return true;
}

std::string build_invoice_html(const Record& invoice, const InvoiceExtras& extras) {
    return Document(invoice, extras).build();
}

fs::path invoice_folder() { return platform::quilvane_app_data_folder() / "invoices"; }

fs::path render_invoice(const Record& invoice, const InvoiceExtras& extras) {
    // The page is built before the disk is touched, so a bad record leaves no folder or file
    // behind.
    const std::string html = build_invoice_html(invoice, extras);
    const Record& number_value = checked::member_or_null(invoice, "invoice_number");
    // A number that is not a JSON string becomes empty here and is refused by the check below.
    const std::string number = number_value.is_string() ? number_value.get<std::string>() : "";
    if (!is_valid_invoice_number(number)) {
        throw InvoiceError("The invoice number may hold only letters, digits, \"_\" and \"-\".");
    }
    const fs::path folder = invoice_folder();
    std::error_code ec;
    // A folder that already exists is not an error.
    fs::create_directories(folder, ec);
    if (ec) {
        throw InvoiceError(
            fmt::format("Cannot create the folder {}: {}.", folder.string(), ec.message()));
    }
    const fs::path file = folder / utf8_path(number + ".html");
    // The page is written under a temporary name and then renamed, so the final name never holds a
    // half-written page. Both names lie in the same folder, which keeps the rename within one file
    // system.
    const fs::path partial = folder / utf8_path(number + ".html.partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
        // Closing flushes the last bytes, so the test after it also catches a full disk. A failed
        // open shows up there too.
        out.close();
        if (!out) {
            fs::remove(partial, ec);
            throw InvoiceError(fmt::format("Cannot write the invoice file {}.", file.string()));
        }
    }
    // An earlier file for the same number is replaced.
    fs::rename(partial, file, ec);
    if (ec) {
        // The cleanup has its own error code, so the message below still reports why the rename
        // failed.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw InvoiceError(
            fmt::format("Cannot write the invoice file {}: {}.", file.string(), ec.message()));
    }
    try {
        platform::open_file(file);
    } catch (const platform::OpenExternalError&) {
        // No browser could be started: the invoice stays written for the merchant to open.
    }
    return file;
}

}  // namespace quilvane::ui
