#include "app/ui/pages/sales_policies_tab.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/auth/session_context.hpp"
#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::pages {

namespace {

using components::PolicyCategoryForms;

const char* const kNotNumberAr =
    "\u064A\u062C\u0628 \u0623\u0646 \u064A\u0643\u0648\u0646 "
    "\u0631\u0642\u0645\u064B\u0627.";
const char* const kNegativeAr =
    "\u0644\u0627 \u064A\u0645\u0643\u0646 \u0623\u0646 \u064A\u0643"
    "\u0648\u0646 \u0633\u0627\u0644\u0628\u064B\u0627.";

[[noreturn]] void refuse_number(std::string_view name, bool negative) {
    std::string sentence;
    if (is_rtl()) {
        sentence = negative ? kNegativeAr : kNotNumberAr;
    } else {
        sentence = negative ? "cannot be negative." : "must be a number.";
    }
    throw InvalidValue(tr(name) + " " + sentence);
}

// One trimmed multi-line text per item, joined by line breaks.
std::vector<std::string> text_items(const Record& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Record& item : list) {
        if (item.is_string()) {
            out.push_back(item.get<std::string>());
        } else if (!item.is_null()) {
            out.push_back(item.dump());
        }
    }
    return out;
}

// A stored amount as the field shows it: a whole stored number reads as its float form.
std::string amount_text(const Record& value) {
    if (value.is_number_integer())
        return format_json_float(static_cast<double>(value.get<long long>()));
    if (value.is_number_unsigned()) {
        return format_json_float(static_cast<double>(value.get<unsigned long long>()));
    }
    return loose::to_json_text(value);
}

// A policy view the form may show: the policy as a record, its whole version and whether
// it is configured; checked::MalformedAnswer otherwise. A save answered without them has
// not told what was stored.
Record checked_policy_view(Record view) {
    using checked::Kind;
    return checked::checked_record(std::move(view), {{.key = "policy", .kind = Kind::object},
                                                     {.key = "version", .kind = Kind::whole},
                                                     {.key = "configured", .kind = Kind::flag}});
}

bool non_empty(const Record& value) {
    return !value.is_null() && !(value.is_object() && value.empty()) &&
           !(value.is_array() && value.empty());
}

std::string tri_state(const Record& value) {
    if (value.is_boolean()) return value.get<bool>() ? "Available" : "Unavailable";
    return "Not confirmed";
}

std::string prefix_id(const char* prefix, const std::string& claim) {
    return std::string(prefix) + "_" + sha256_hex(claim).substr(0, 16);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

Record text_list(const std::vector<std::string>& items) {
    Record out = Record::array();
    for (const std::string& item : items) out.push_back(item);
    return out;
}

Record trimmed_or_null(const std::string& value) {
    std::string trimmed = text::trim(value);
    if (trimmed.empty()) return nullptr;
    return trimmed;
}

struct Code {
    const char* code;
    const char* english;
};
const Code kWarrantyCodes[] = {{"NONE", "No warranty"},
                               {"STORE", "Store warranty"},
                               {"MANUFACTURER", "Manufacturer warranty"}};
const Code kDiscountCodes[] = {{"NONE", "No discretionary discount"},
                               {"APPROVED_RESPONSE", "Approved response only"},
                               {"PROMOTION_ONLY", "Approved promotions only"},
                               {"HUMAN", "Human confirmation required"}};
const Code kEvidenceCodes[] = {{"VERIFIED_REVIEW_SUMMARY", "Verified review summary"},
                               {"COMPLETED_ORDER_COUNT", "Completed order count"},
                               {"TESTIMONIAL", "Testimonial"},
                               {"CERTIFICATION", "Certification"},
                               {"OTHER", "Other documented evidence"}};

template <std::size_t N>
std::optional<std::string> english_of(const Code (&table)[N], const std::string& code) {
    for (const Code& c : table) {
        if (code == c.code) return std::string(c.english);
    }
    return std::nullopt;
}
template <std::size_t N>
std::optional<std::string> code_of(const Code (&table)[N], const std::string& english) {
    for (const Code& c : table) {
        if (english == c.english || english == tr(c.english)) return std::string(c.code);
    }
    return std::nullopt;
}

// Each setter leaves a field alone when it already shows the value: a fill after a save
// mostly shows what is there, and every write redraws an editor.
void set_field(components::PolicyField& field, const std::string& shown) {
    if (field.get() != shown) field.set(shown);
}
void set_flag(tk::Variable& variable, bool on) {
    const char* value = on ? "1" : "0";
    if (variable.get() != value) variable.set(value);
}
void set_choice(PolicyCategoryForms& f, const std::string& key, const std::string& english) {
    set_field(f.vars.at(key), tr(english));
}
void set_text(components::RtlTextInput& input, const std::string& text) {
    if (input.get() != text) input.set(text);
}
void set_lines(PolicyCategoryForms& f, const std::string& key,
               const std::vector<std::string>& items) {
    set_text(*f.texts.at(key), joined(items));
}

}  // namespace

Record read_policy_number(std::string_view text, std::string_view name, bool whole) {
    if (text::trim_view(text).empty()) return nullptr;
    if (whole) {
        const std::optional<std::int64_t> value = typed_number::read_whole(text);
        if (!value) refuse_number(name, false);
        if (*value < 0) refuse_number(name, true);
        return *value;
    }
    const std::optional<double> value = typed_number::read_decimal(text, {.exponent = true});
    if (!value) refuse_number(name, false);
    if (*value < 0) refuse_number(name, true);
    return *value;
}

struct SalesPoliciesTab::LoadSlot {
    std::mutex mutex;
    bool ready = false;
    std::optional<Record> view;
    std::exception_ptr error;
    void put(std::optional<Record> answer, std::exception_ptr failure) {
        std::lock_guard lock(mutex);
        view = std::move(answer);
        error = std::move(failure);
        ready = true;
    }
    // The non-blocking take: false while the worker has not answered.
    bool take(std::optional<Record>& answer, std::exception_ptr& failure) {
        std::lock_guard lock(mutex);
        if (!ready) return false;
        answer = std::move(view);
        failure = std::move(error);
        return true;
    }
};

SalesPoliciesTab::SalesPoliciesTab(const PageContext& context)
    : context_(context.session), scheduler_(context.scheduler), boxes_(context.message_boxes) {
    build(context.content);
    shown_values_ = forms_->values();
    set_status("Loading...");
}

SalesPoliciesTab::~SalesPoliciesTab() {
    weak_.revoke();
    slot_timer_.cancel();
    if (frame_.valid() && frame_.exists()) frame_.destroy();
}

void SalesPoliciesTab::build(const tk::Widget& content) {
    frame_ = tk::Widget::create(content, "frame", {{"bg", color::app_bg}});
    build_header();
    build_body();
}

void SalesPoliciesTab::build_header() {
    const std::string& bg = color::app_bg;
    const std::string anchor = components::mirror::anchor();
    const std::string justify = components::mirror::justify();
    tk::Widget header = tk::Widget::create(frame_, "frame", {{"bg", bg}});
    header.pack({{"side", "top"}, {"fill", "x"}, {"padx", 30}, {"pady", 24}});
    tk::Widget::create(header, "label",
                       {{"text", tr("Sales Policies")},
                        {"bg", bg},
                        {"fg", color::text},
                        {"font", font::page_title},
                        {"anchor", anchor}})
        .pack({{"fill", "x"}});
    tk::Widget::create(
        header, "label",
        {{"text", tr("Choose the business facts the sales assistant may safely share with "
                     "customers.")},
         {"bg", bg},
         {"fg", color::muted},
         {"font", font::body},
         {"anchor", anchor},
         {"justify", justify}})
        .pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"4", "0"})}});
    tk::Widget actions = tk::Widget::create(header, "frame", {{"bg", bg}});
    actions.pack({{"anchor", "e"}, {"pady", tk::Value(std::vector<std::string>{"12", "0"})}});
    auto weak = weak_.handle();
    save_button_ = tk::Widget::create(actions, "button",
                                      {{"text", tr("Save policies")},
                                       {"bg", color::primary},
                                       {"fg", "#FFFFFF"},
                                       {"activebackground", color::primary_hover},
                                       {"activeforeground", "#FFFFFF"},
                                       {"disabledforeground", "#FFFFFF"},
                                       {"font", font::body_semibold},
                                       {"relief", "flat"},
                                       {"bd", 0},
                                       {"padx", 15},
                                       {"pady", 8},
                                       {"cursor", "hand2"},
                                       {"command", [weak] {
                                            if (auto self = weak.lock()) self->save();
                                        }}});
    reload_ = tk::Widget::create(actions, "button",
                                 {{"text", tr("Reload")},
                                  {"bg", color::surface},
                                  {"fg", color::text},
                                  {"activebackground", color::surface_alt},
                                  {"activeforeground", color::text},
                                  {"font", font::body_semibold},
                                  {"relief", "flat"},
                                  {"bd", 0},
                                  {"highlightthickness", 1},
                                  {"highlightbackground", color::border},
                                  {"padx", 13},
                                  {"pady", 7},
                                  {"cursor", "hand2"},
                                  {"command", [weak] {
                                       if (auto self = weak.lock()) self->refresh();
                                   }}});
    // The row reads Reload, Save from the start side of the language.
    const std::string side = components::mirror::justify();
    reload_.pack({{"side", side}, {"padx", tk::Value(std::vector<std::string>{"0", "8"})}});
    save_button_.pack({{"side", side}});
    // The status has a line of its own under the buttons: it is read whole in both
    // languages, and no status, however long, moves Save or Reload under the pointer.
    status_label_ = tk::Widget::create(header, "label",
                                       {{"text", ""},
                                        {"bg", bg},
                                        {"fg", color::muted},
                                        {"font", font::small_semibold},
                                        {"anchor", "e"},
                                        {"justify", "right"}});
    status_label_.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"6", "0"})}});
    components::wrap_to_width(status_label_, header, 0, 160);
}

void SalesPoliciesTab::build_body() {
    const std::string& surface = color::surface;
    const std::string anchor = components::mirror::anchor();
    const std::string justify = components::mirror::justify();
    tk::Widget body = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    body.pack({{"side", "top"},
               {"fill", "both"},
               {"expand", 1},
               {"padx", 30},
               {"pady", tk::Value(std::vector<std::string>{"0", "24"})}});
    body.grid_columnconfigure(0, {{"weight", 3}, {"uniform", "policy_panes"}});
    body.grid_columnconfigure(1, {{"weight", 2}, {"uniform", "policy_panes"}});
    body.grid_rowconfigure(0, {{"weight", 1}});

    components::SurfaceCard form_card(body);
    form_card.grid({{"row", 0},
                    {"column", 0},
                    {"sticky", "nsew"},
                    {"padx", tk::Value(std::vector<std::string>{"0", "7"})}});
    auto weak = weak_.handle();
    forms_ = PolicyCategoryForms::create(form_card, [weak] {
        if (auto self = weak.lock()) self->edited();
    });
    forms_->widget().pack({{"fill", "both"}, {"expand", 1}, {"padx", 1}, {"pady", 1}});

    components::SurfaceCard preview_card(body);
    preview_card.grid({{"row", 0},
                       {"column", 1},
                       {"sticky", "nsew"},
                       {"padx", tk::Value(std::vector<std::string>{"7", "0"})}});
    tk::Widget inner = tk::Widget::create(preview_card, "frame", {{"bg", surface}});
    inner.pack({{"fill", "both"}, {"expand", 1}, {"padx", 20}, {"pady", 18}});
    tk::Widget::create(inner, "label",
                       {{"text", tr("Customer-facing preview")},
                        {"bg", surface},
                        {"fg", color::text},
                        {"font", font::section},
                        {"anchor", anchor}})
        .pack({{"side", "top"}, {"fill", "x"}});
    tk::Widget subtitle =
        tk::Widget::create(inner, "label",
                           {{"text", tr("A deterministic summary of what the AI may say. No AI is "
                                        "used to create this preview.")},
                            {"bg", surface},
                            {"fg", color::muted},
                            {"font", font::small},
                            {"wraplength", 360},
                            {"anchor", anchor},
                            {"justify", justify}});
    subtitle.pack(
        {{"side", "top"}, {"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"4", "10"})}});
    tk::Widget warning =
        tk::Widget::create(inner, "label",
                           {{"text", tr("Offers listed here are informational only. They never "
                                        "change cart, checkout, or order totals.")},
                            {"bg", color::warning_soft},
                            {"fg", color::warning},
                            {"font", font::small_semibold},
                            {"wraplength", 360},
                            {"anchor", anchor},
                            {"justify", justify},
                            {"padx", 10},
                            {"pady", 8}});
    warning.pack({{"side", "bottom"},
                  {"fill", "x"},
                  {"pady", tk::Value(std::vector<std::string>{"10", "0"})}});
    // The preview pane is narrower than the usual wrap in the smallest window.
    components::wrap_to_width(subtitle, inner, 0, 160);
    components::wrap_to_width(warning, inner, 2 * 10, 160);
    // Tk's text widget shows Arabic unjoined: the preview is the input's own editor,
    // read-only, in both languages.
    components::RtlTextInputOptions options;
    options.multiline = true;
    options.rtl = is_rtl();
    options.native = true;
    options.width = 360;
    options.height = 18 * 22;
    options.font = font::body;
    options.state = "readonly";
    // Read-only, yet a Tab stop (to select and copy): its frame rings the focus.
    options.frame = focus_outline(color::surface_alt);
    options.frame.emplace_back("bg", color::surface_alt);
    options.frame.emplace_back("bd", 0);
    preview_ = components::RtlTextInput::create(inner, std::move(options));
    preview_->widget().pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
    show_preview(Record::array());
}

void SalesPoliciesTab::set_status(std::string_view english) {
    status_ = std::string(english);
    if (status_label_.exists()) status_label_.configure("text", tr(english));
}

void SalesPoliciesTab::set_buttons(bool reload_on, bool save_on) {
    reload_.configure("state", reload_on ? "normal" : "disabled");
    components::set_button_enabled(save_button_, save_on);
}

void SalesPoliciesTab::edited() {
    if (loading_) return;
    set_status("Unsaved changes");
}

void SalesPoliciesTab::set_active(bool active) {
    // Nobody asked to drop what is typed meanwhile: the answer keeps every edit made
    // since the form was last filled.
    if (active && !loaded_once_) load(shown_values_);
}

void SalesPoliciesTab::refresh() {
    // "Reload" gives up the form as it is now; edits made while the load runs stay.
    if (!refresh_running_) load(forms_->values());
}

void SalesPoliciesTab::load(PolicyCategoryForms::Values baseline) {
    if (refresh_running_) return;
    refresh_running_ = true;
    load_baseline_ = std::move(baseline);
    set_status("Loading...");
    set_buttons(false, false);
    auto slot = std::make_shared<LoadSlot>();
    std::shared_ptr<auth::MerchantAppContext> context = context_;
    components::launch_worker([slot, context] {
        try {
            slot->put(checked_policy_view(context->get_sales_policy()), nullptr);
        } catch (...) {
            slot->put(std::nullopt, std::current_exception());
        }
    });
    watch_slot(std::move(slot));
}

void SalesPoliciesTab::watch_slot(std::shared_ptr<LoadSlot> slot) {
    auto weak = weak_.handle();
    auto look = [weak, slot] {
        auto self = weak.lock();
        if (!self) return;  // the page was dropped meanwhile: the answer goes nowhere
        std::optional<Record> view;
        std::exception_ptr error;
        if (!slot->take(view, error)) {
            self->watch_slot(slot);
            return;
        }
        self->load_finished(view ? &*view : nullptr, error);
    };
    slot_timer_ = scheduler_ ? scheduler_->after(POLICY_QUEUE_POLL_MS, std::move(look))
                             : tk::after(POLICY_QUEUE_POLL_MS, std::move(look));
}

void SalesPoliciesTab::load_finished(const Record* view, std::exception_ptr error) {
    refresh_running_ = false;
    set_buttons(true, true);
    if (view) {
        try {
            fill(*view, &load_baseline_);
            loaded_once_ = true;
            return;
        } catch (...) {
            error = std::current_exception();
        }
    }
    set_status("Error");
    // The service's words as it wrote them; only the title and the status are ours.
    boxes().show_error(tr("Cannot load Sales Policies"),
                       components::failure_text(error, components::FailureText::as_received),
                       frame_);
}

void SalesPoliciesTab::save() {
    Record document;
    std::string payload;
    std::string failure;
    try {
        document = collect();
        payload = canonical_json(document, JsonEscape::Unicode);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        set_status("Error");
        boxes().show_error(tr("Cannot save Sales Policies"), failure, frame_);
        return;
    }
    if (!pending_payload_ || *pending_payload_ != payload) {
        pending_payload_ = payload;
        pending_request_id_ = uuid4_hex();
    }
    set_status("Saving...");
    components::set_button_enabled(save_button_, false);
    // The call blocks this thread: show the status before it starts.
    tk::interp().update_idletasks();
    Record view;
    bool conflict = false;
    try {
        view = checked_policy_view(
            context_->update_sales_policy(document, loaded_version_, *pending_request_id_));
    } catch (const api::MerchantApiError& e) {
        conflict = e.code() == "policy_version_conflict";
        failure = components::failure_text(e, components::FailureText::as_received);
    } catch (const std::exception& e) {
        failure = components::failure_text(e, components::FailureText::as_received);
    }
    // A failure without words still fails: the empty text means success below.
    if (!view.is_object() && failure.empty()) failure = "Error";
    if (!frame_.exists()) return;
    components::set_button_enabled(save_button_, !refresh_running_);
    if (failure.empty()) {
        fill(view);
        return;
    }
    set_status(conflict ? "Conflict \u2014 reload required" : "Error");
    boxes().show_error(tr("Cannot save Sales Policies"), failure, frame_);
}

void SalesPoliciesTab::fill(const Record& view) { fill(view, nullptr); }

void SalesPoliciesTab::fill(const Record& view, const PolicyCategoryForms::Values* baseline) {
    // The fields edited since `baseline` was taken, with what they hold now.
    PolicyCategoryForms::Values edited;
    if (baseline) {
        for (auto& [key, value] : forms_->values()) {
            auto before = baseline->find(key);
            if (before == baseline->end() || before->second != value) edited.emplace(key, value);
        }
    }
    struct Mark {
        bool& flag;
        explicit Mark(bool& f) : flag(f) { flag = true; }
        ~Mark() { flag = false; }
    } mark(loading_);
    const Record& stored = checked::member_or_null(view, "policy");
    const Record policy = stored.is_object() ? stored : Record::object();
    const Record& version = checked::member_or_null(view, "version");
    loaded_version_ = version.is_number_integer() ? version.get<std::int64_t>() : 0;
    pending_payload_.reset();
    pending_request_id_.reset();
    fill_form(policy);
    shown_values_ = forms_->values();
    show_preview(checked::member_or_null(view, "preview"));
    if (!edited.empty()) {
        forms_->restore(edited);
        set_status("Unsaved changes");
        return;
    }
    const Record& configured = checked::member_or_null(view, "configured");
    set_status(checked::is_true(configured) ? "Saved" : "Not configured");
}

void SalesPoliciesTab::fill_form(const Record& policy) {
    PolicyCategoryForms& f = *forms_;
    for (auto& [key, on] : f.section_enabled) set_flag(on, false);

    const Record& delivery = checked::member_or_null(policy, "delivery");
    set_flag(f.section_enabled.at("delivery"), non_empty(delivery) && delivery.is_object());
    const Record& supported = checked::member_or_null(delivery, "supported_regions");
    const Record& unsupported = checked::member_or_null(delivery, "unsupported_regions");
    f.load_delivery_regions(supported.is_array() ? supported : Record::array(),
                            unsupported.is_array() ? unsupported : Record::array());
    set_field(f.vars.at("delivery_fee"),
              amount_text(checked::member_or_null(delivery, "fee_amount")));
    set_field(f.vars.at("delivery_window"),
              loose::to_json_text(checked::member_or_null(delivery, "estimated_window")));
    set_field(f.vars.at("delivery_free"),
              amount_text(checked::member_or_null(delivery, "free_delivery_threshold")));
    set_choice(f, "delivery_cod", tri_state(checked::member_or_null(delivery, "cod")));
    set_choice(f, "delivery_pickup", tri_state(checked::member_or_null(delivery, "pickup")));

    for (const char* key : {"returns", "exchanges"}) {
        const std::string k = key;
        const Record& part = checked::member_or_null(policy, key);
        set_flag(f.section_enabled.at(k), non_empty(part) && part.is_object());
        set_choice(f, k + "_allowed", tri_state(checked::member_or_null(part, "allowed")));
        set_field(f.vars.at(k + "_days"),
                  loose::to_json_text(checked::member_or_null(part, "window_days")));
        set_lines(f, k + "_conditions", text_items(checked::member_or_null(part, "conditions")));
        set_lines(f, k + "_exclusions", text_items(checked::member_or_null(part, "exclusions")));
    }

    const Record& warranty = checked::member_or_null(policy, "warranty");
    set_flag(f.section_enabled.at("warranty"), warranty.is_object());
    const Record& type = checked::member_or_null(warranty, "type");
    set_choice(f, "warranty_type",
               english_of(kWarrantyCodes, type.is_string() ? type.get<std::string>() : "")
                   .value_or("No warranty"));
    set_field(f.vars.at("warranty_duration"),
              loose::to_json_text(checked::member_or_null(warranty, "duration")));
    set_lines(f, "warranty_conditions",
              text_items(checked::member_or_null(warranty, "conditions")));

    const Record& payment = checked::member_or_null(policy, "payment");
    set_flag(f.section_enabled.at("payment"), payment.is_object());
    std::set<std::string> methods;
    for (const std::string& m : text_items(checked::member_or_null(payment, "methods")))
        methods.insert(m);
    for (auto& [code, on] : f.payment_vars) set_flag(on, methods.count(code) > 0);
    set_lines(f, "payment_other", text_items(checked::member_or_null(payment, "other_methods")));

    const Record& promotions_value = checked::member_or_null(policy, "promotions");
    const Record promotions = promotions_value.is_array() ? promotions_value : Record::array();
    inactive_promotions_ = Record::array();
    std::vector<std::string> active_offers;
    for (const Record& promotion : promotions) {
        const Record& active = checked::member_or_null(promotion, "active");
        if (checked::is_true(active)) {
            active_offers.push_back(
                loose::to_json_text(checked::member_or_null(promotion, "claim")));
        } else {
            inactive_promotions_.push_back(promotion);
        }
    }
    const Record& discount = checked::member_or_null(policy, "discount");
    set_flag(f.section_enabled.at("offers"), !promotions.empty() || discount.is_object());
    set_lines(f, "promotions", active_offers);
    const Record& mode = checked::member_or_null(discount, "mode");
    set_choice(f, "discount_mode",
               english_of(kDiscountCodes, mode.is_string() ? mode.get<std::string>() : "")
                   .value_or("Not configured"));
    const Record& response = checked::member_or_null(discount, "approved_response");
    set_text(*f.texts.at("discount_response"),
             response.is_string() ? response.get<std::string>() : "");

    const Record& claims_value = checked::member_or_null(policy, "proof_claims");
    const Record claims = claims_value.is_array() ? claims_value : Record::array();
    std::vector<const Record*> active_claims;
    for (const Record& claim : claims) {
        const Record& active = checked::member_or_null(claim, "active");
        if (checked::is_true(active)) active_claims.push_back(&claim);
    }
    std::set<std::string> shown_ids;
    for (std::size_t row = 0; row < f.proof_rows.size(); ++row) {
        components::ProofRow& proof = f.proof_rows[row];
        if (row < active_claims.size()) {
            const Record& claim = *active_claims[row];
            if (proof.claim.get() != loose::to_json_text(checked::member_or_null(claim, "claim")))
                proof.claim.set(loose::to_json_text(checked::member_or_null(claim, "claim")));
            const Record& evidence = checked::member_or_null(claim, "evidence_type");
            const std::string shown = tr(
                english_of(kEvidenceCodes, evidence.is_string() ? evidence.get<std::string>() : "")
                    .value_or("Verified review summary"));
            if (proof.evidence.get() != shown) proof.evidence.set(shown);
            shown_ids.insert(loose::to_json_text(checked::member_or_null(claim, "id")));
        } else {
            if (!proof.claim.get().empty()) proof.claim.set("");
            if (proof.evidence.get() != tr("Verified review summary")) {
                proof.evidence.set(tr("Verified review summary"));
            }
        }
    }
    remaining_proof_claims_ = Record::array();
    for (const Record& claim : claims) {
        if (!shown_ids.count(loose::to_json_text(checked::member_or_null(claim, "id"))))
            remaining_proof_claims_.push_back(claim);
    }
    set_flag(f.section_enabled.at("proof"), !active_claims.empty());

    const std::vector<std::string> promises =
        text_items(checked::member_or_null(policy, "service_promises"));
    set_flag(f.section_enabled.at("promises"), !promises.empty());
    set_lines(f, "promises", promises);
}

void SalesPoliciesTab::show_preview(const Record& rows) {
    std::string shown;
    if (rows.is_array()) {
        for (const Record& row : rows) {
            if (!shown.empty()) shown += "\n\n";
            shown += tr(loose::to_json_text(checked::member_or_null(row, "section"))) + "\n" +
                     tr(loose::to_json_text(checked::member_or_null(row, "summary")));
        }
    }
    if (shown.empty()) {
        shown =
            tr("No policy facts are configured. The AI will say these details are not "
               "confirmed.");
    }
    // The input's own set replaces the text of a read-only area too.
    if (preview_->get() != shown) preview_->set(shown);
}

Record SalesPoliciesTab::collect() const {
    const PolicyCategoryForms& f = *forms_;
    auto tri = [&f](const std::string& key) -> Record {
        const std::string english = f.english_option(key);
        if (english == "Available" || english == tr("Available")) return true;
        if (english == "Unavailable" || english == tr("Unavailable")) return false;
        return nullptr;
    };
    Record document = Record::object();
    if (f.enabled("delivery")) {
        auto regions = [&f](int mark, const char* custom) {
            std::vector<std::string> all = f.regions->selected(mark);
            for (std::string& line : f.lines(custom)) all.push_back(std::move(line));
            Record out = Record::array();
            std::set<std::string> seen;
            for (const std::string& entry : all) {
                if (entry.empty() || !seen.insert(entry).second) continue;
                out.push_back(entry);
            }
            return out;
        };
        Record delivery = Record::object();
        delivery["supported_regions"] = regions(1, "delivery_regions_custom");
        delivery["unsupported_regions"] = regions(-1, "delivery_excluded_custom");
        delivery["fee_amount"] =
            read_policy_number(f.vars.at("delivery_fee").get(), "Delivery fee", false);
        delivery["fee_currency"] = nullptr;
        if (auto store = context_->active_store()) {
            const Record& currency = checked::member_or_null(*store, "currency");
            if (!currency.is_null()) delivery["fee_currency"] = currency;
        }
        delivery["free_delivery_threshold"] =
            read_policy_number(f.vars.at("delivery_free").get(), "Free delivery threshold", false);
        delivery["estimated_window"] = trimmed_or_null(f.vars.at("delivery_window").get());
        delivery["cod"] = tri("delivery_cod");
        delivery["pickup"] = tri("delivery_pickup");
        document["delivery"] = std::move(delivery);
    }
    for (const auto& [key, name] : {std::pair<std::string, const char*>{"returns", "Return window"},
                                    {"exchanges", "Exchange window"}}) {
        if (!f.enabled(key)) continue;
        Record part = Record::object();
        part["allowed"] = tri(key + "_allowed");
        part["window_days"] = read_policy_number(f.vars.at(key + "_days").get(), name, true);
        part["conditions"] = text_list(f.lines(key + "_conditions"));
        part["exclusions"] = text_list(f.lines(key + "_exclusions"));
        document[key] = std::move(part);
    }
    if (f.enabled("warranty")) {
        Record warranty = Record::object();
        warranty["type"] =
            code_of(kWarrantyCodes, f.english_option("warranty_type")).value_or("NONE");
        warranty["duration"] = trimmed_or_null(f.vars.at("warranty_duration").get());
        warranty["conditions"] = text_list(f.lines("warranty_conditions"));
        document["warranty"] = std::move(warranty);
    }
    if (f.enabled("payment")) {
        Record methods = Record::array();
        bool cod = false, other = false;
        for (const components::PaymentMethod& method : components::PAYMENT_METHODS) {
            if (f.payment_vars.at(method.code).get() != "1") continue;
            methods.push_back(method.code);
            cod = cod || method.code == "COD";
            other = other || method.code == "OTHER";
        }
        const std::vector<std::string> others = f.lines("payment_other");
        if (!others.empty() && !other) methods.push_back("OTHER");
        Record payment = Record::object();
        payment["methods"] = std::move(methods);
        payment["other_methods"] = text_list(others);
        document["payment"] = std::move(payment);
        if (document.contains("delivery") && !document["delivery"]["cod"].is_null() &&
            document["delivery"]["cod"].get<bool>() != cod) {
            throw InvalidValue(tr("Cash on Delivery choices in Delivery and Payments must match."));
        }
    }
    if (f.enabled("offers")) {
        Record promotions = Record::array();
        std::vector<std::string> offers = f.lines("promotions");
        if (offers.size() > 10) offers.resize(10);
        for (const std::string& offer : offers) {
            Record record = Record::object();
            record["id"] = prefix_id("offer", offer);
            record["claim"] = offer;
            record["active"] = true;
            record["pricing_authority"] = false;
            promotions.push_back(std::move(record));
        }
        for (const Record& kept : inactive_promotions_) promotions.push_back(kept);
        document["promotions"] = std::move(promotions);
        const std::string mode = f.english_option("discount_mode");
        if (std::optional<std::string> code = code_of(kDiscountCodes, mode)) {
            Record discount = Record::object();
            discount["mode"] = *code;
            const std::vector<std::string> response = f.lines("discount_response");
            discount["approved_response"] =
                response.empty() ? Record(nullptr) : Record(joined(response));
            document["discount"] = std::move(discount);
        }
    }
    if (f.enabled("proof")) {
        Record claims = Record::array();
        for (const components::ProofRow& row : f.proof_rows) {
            const std::string claim = text::trim(row.claim.get());
            if (claim.empty()) continue;
            Record record = Record::object();
            record["id"] = prefix_id("proof", claim);
            record["claim"] = claim;
            const std::string shown = row.evidence.get();
            const auto& codes = f.combo_codes.at("proof_evidence");
            auto it = codes.find(shown);
            record["evidence_type"] =
                code_of(kEvidenceCodes, it == codes.end() ? shown : it->second)
                    .value_or("VERIFIED_REVIEW_SUMMARY");
            record["active"] = true;
            claims.push_back(std::move(record));
        }
        for (const Record& kept : remaining_proof_claims_) claims.push_back(kept);
        document["proof_claims"] = std::move(claims);
    }
    if (f.enabled("promises")) document["service_promises"] = text_list(f.lines("promises"));
    return document;
}

}  // namespace quilvane::ui::pages
