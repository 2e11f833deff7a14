/*
 * Shows the store's sales policy as an editable form beside a read-only preview, and loads and
 * saves it through the session context. A load runs on a worker that leaves its answer in a shared
 * slot; a timer on the interface thread polls the slot and hands the answer to load_finished. A
 * save calls the service on the interface thread instead. On success both end in fill, which
 * writes the form, the preview and the version that the next save sends; collect is its reverse.
 * Snapshots of the form values decide which typed edits survive a load.
 */
#include "app/ui/pages/sales_policies_tab.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "app/api/client_errors.hpp"
#include "app/common/canonical_json.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::pages {

namespace {

using components::PolicyCategoryForms;

// A policy view the form may show: the policy as a record, its whole version and whether
// it is configured; checked::MalformedAnswer otherwise. A save answered without them has
// not told what was stored.
Record checked_policy_view(Record view) {
    using checked::Kind;
    return checked::checked_record(std::move(view), {{.key = "policy", .kind = Kind::object},
                                                     {.key = "version", .kind = Kind::whole},
                                                     {.key = "configured", .kind = Kind::flag}});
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
void set_text(components::RtlTextInput& input, const std::string& text) {
    if (input.get() != text) input.set(text);
}
// Shows a list one item to a line: {"a", "b"} becomes "a\nb", and an empty list clears the editor.
// An unknown key throws from at().
void set_lines(PolicyCategoryForms& f, const std::string& key,
               const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "\n" : "") + items[i];
    set_text(*f.texts.at(key), text);
}

}  // namespace

// Carries one answer from the load's worker to the interface thread. Worker and timer callback
// each hold a shared_ptr to it, so the worker can still put its answer after the page has gone.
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
        // The answer is moved out while ready stays true, so a slot is good for one successful
        // take; watch_slot stops polling after it.
        answer = std::move(view);
        failure = std::move(error);
        return true;
    }
};

SalesPoliciesTab::SalesPoliciesTab(const PageContext& context)
    : context_(context.session), scheduler_(context.scheduler), boxes_(context.message_boxes) {
    build(context.content);
    // The untouched form is the baseline of the first load, so whatever is typed before that
    // answer arrives counts as an edit and is kept. The load itself starts in set_active.
    shown_values_ = forms_->values();
    set_status("Loading...");
}

SalesPoliciesTab::~SalesPoliciesTab() {
    // Revoked first, so that a button, form or timer callback that still fires while the widgets
    // go down finds no page and does nothing.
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
    // The button commands hold a weak handle rather than this, because Tk keeps them with the
    // widget and they must not reach a page that is being destroyed.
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
    tk::set_default_button(frame_, save_button_);  // Return in the page's form saves
    reload_ = tk::Widget::create(
        actions, "button",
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
              auto self = weak.lock();
              // The stored policy replaces what is typed only
              // when the merchant says so.
              if (self && components::may_drop_typed_changes(self->boxes(), self->frame_)) {
                  self->refresh();
              }
          }}});
    // The row reads Reload, Save from the start side of the language.
    const std::string side = components::mirror::justify();
    // Packed before Save: with the same side for both, the first one packed gets the outer place.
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
    // Weights 3 and 2 in one uniform group keep the widths in that ratio whatever the panes
    // contain: 1000 pixels are split 600 to 400.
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
    // Packed before the preview although it stands below it: Tk hands out space in packing order,
    // so in a low window the preview shrinks and the warning stays whole.
    warning.pack({{"side", "bottom"},
                  {"fill", "x"},
                  {"pady", tk::Value(std::vector<std::string>{"10", "0"})}});
    // The preview pane is narrower than the usual wrap in the smallest window.
    components::wrap_to_width(subtitle, inner, 0, 160);
    // 2 * 10 is the label's own padx on both sides, which the text cannot use.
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
    // Puts in the text for no rows until the first answer brings a real preview.
    show_preview(Record::array());
}

// Keeps the English text in status_ and shows its translation, so callers pass the English key and
// not a translated string. The label is skipped once its widget has been destroyed.
void SalesPoliciesTab::set_status(std::string_view english) {
    status_ = std::string(english);
    if (status_label_.exists()) status_label_.configure("text", tr(english));
}

void SalesPoliciesTab::set_buttons(bool reload_on, bool save_on) {
    reload_.configure("state", reload_on ? "normal" : "disabled");
    components::set_button_enabled(save_button_, save_on);
}

// Called by the form on a change. While fill writes the fields loading_ is set, and those writes
// must not be reported as the merchant's.
void SalesPoliciesTab::edited() {
    if (loading_) return;
    set_status("Unsaved changes");
}

// The first activation starts the load. loaded_once_ is set only after a successful fill, so a
// failed load is tried again at the next activation, while a loaded page keeps its form.
void SalesPoliciesTab::set_active(bool active) {
    // Nobody asked to drop what is typed meanwhile: the answer keeps every edit made
    // since the form was last filled.
    if (active && !loaded_once_) load(shown_values_);
}

void SalesPoliciesTab::refresh() {
    // "Reload" gives up the form as it is now; edits made while the load runs stay.
    if (!refresh_running_) load(forms_->values());
}

// Starts one load at a time; a call during a running one is dropped together with its baseline.
// The baseline decides what fill keeps: a field that differs from it when the answer arrives
// survives. If a field holds "A" in the baseline and "B" by then, "B" stays; if the baseline
// already says "B", the stored value replaces it.
void SalesPoliciesTab::load(PolicyCategoryForms::Values baseline) {
    if (refresh_running_) return;
    refresh_running_ = true;
    load_baseline_ = std::move(baseline);
    set_status("Loading...");
    set_buttons(false, false);
    auto slot = std::make_shared<LoadSlot>();
    // The worker gets its own shared_ptr to the session context and never touches the page, which
    // may be destroyed while the call runs.
    std::shared_ptr<signin::MerchantAppContext> context = context_;
    components::launch_worker([slot, context] {
        try {
            slot->put(checked_policy_view(context->get_sales_policy()), nullptr);
        } catch (...) {
            // An exception must not leave the worker's function; it travels through the slot and
            // is reported on the interface thread.
            slot->put(std::nullopt, std::current_exception());
        }
    });
    watch_slot(std::move(slot));
}

// Looks into the slot after POLICY_QUEUE_POLL_MS and arms itself again until the worker has
// answered. Each round stores its timer in slot_timer_, so the destructor cancels the one that is
// pending.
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
        // The pointer refers to this callback's local record and is valid only during the call. A
        // null pointer means that the load failed and error says why.
        self->load_finished(view ? &*view : nullptr, error);
    };
    slot_timer_ = scheduler_ ? scheduler_->after(POLICY_QUEUE_POLL_MS, std::move(look))
                             : tk::after(POLICY_QUEUE_POLL_MS, std::move(look));
}

// Ends a load on the interface thread. The running flag and the buttons are restored before
// anything else, so a failure of either kind leaves the page ready for another Reload.
void SalesPoliciesTab::load_finished(const Record* view, std::exception_ptr error) {
    refresh_running_ = false;
    set_buttons(true, true);
    if (view) {
        try {
            // fill can throw as well, for example on a field key the form does not have. That is
            // then reported like a failed call, and loaded_once_ stays as it was.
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

// Collects the form, sends it with the version it was loaded at, and fills the page from the
// answer. After a failure the form keeps what is typed, so the merchant can correct it and save
// again.
void SalesPoliciesTab::save() {
    Record document;
    std::string payload;
    std::string failure;
    try {
        // A form that cannot be turned into a document throws here; its message is shown and
        // nothing is sent.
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
    // The request id belongs to the content. A second Save of an unchanged form after a failure
    // goes out under the same id; changing one field gives another payload and so a new id. The
    // payload serves only for this comparison, the call sends the document itself.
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
        // A rejected or malformed answer throws before view is assigned, so view is an object only
        // after a checked success.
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
    // The page's widgets may have been destroyed by now, and neither the button nor an error box
    // could then be used.
    if (!frame_.exists()) return;
    // Save stays off if a load is still running; load_finished turns it on again.
    components::set_button_enabled(save_button_, !refresh_running_);
    if (failure.empty()) {
        // No baseline is given: every field takes the value the service says it stored.
        fill(view);
        return;
    }
    // loaded_version_ is left alone here. With version 4 loaded, a further Save sends 4 again,
    // until a reload fills in the current version.
    set_status(conflict ? "Conflict \u2014 reload required" : "Error");
    boxes().show_error(tr("Cannot save Sales Policies"), failure, frame_);
}

void SalesPoliciesTab::fill(const Record& view) { fill(view, nullptr); }

// Writes a checked view into the page. The order matters: the edits are read before any field is
// overwritten, the snapshots are taken from the stored policy, and only then are the edits put
// back. With a null baseline nothing is put back.
void SalesPoliciesTab::fill(const Record& view, const PolicyCategoryForms::Values* baseline) {
    // The fields edited since `baseline` was taken, with what they hold now.
    PolicyCategoryForms::Values edited;
    if (baseline) {
        for (auto& [key, value] : forms_->values()) {
            auto before = baseline->find(key);
            // A field that the baseline does not know counts as edited, so its value is kept
            // rather than lost.
            if (before == baseline->end() || before->second != value) edited.emplace(key, value);
        }
    }
    // Sets loading_ for the rest of fill and clears it on every way out. If a throw left it set,
    // edited() would ignore all later typing.
    struct Mark {
        bool& flag;
        explicit Mark(bool& f) : flag(f) { flag = true; }
        ~Mark() { flag = false; }
    } mark(loading_);
    const Record& version = checked::member_or_null(view, "version");
    // Anything but an integer counts as version 0, and the next save sends that.
    loaded_version_ = version.is_number_integer() ? version.get<std::int64_t>() : 0;
    // The stored state has changed hands, so the next save takes a new request id even if its
    // payload equals the previous one.
    pending_payload_.reset();
    pending_request_id_.reset();
    fill_form(checked::member_or_null(view, "policy"));
    // Taken before the edits are restored, like keep_as_opened below. Restored edits therefore
    // still differ from the snapshot and are recognised as edits later.
    shown_values_ = forms_->values();
    show_preview(checked::member_or_null(view, "preview"));
    components::keep_as_opened(frame_);
    if (!edited.empty()) {
        // loading_ is still set here, so edited() stays silent and the status has to be set by
        // hand.
        forms_->restore(edited);
        set_status("Unsaved changes");
        return;
    }
    const Record& configured = checked::member_or_null(view, "configured");
    set_status(checked::is_true(configured) ? "Saved" : "Not configured");
}

// Spreads the policy over the widgets by way of PolicyFormValues, the same structure that collect
// builds in the other direction. A field added to one of the two needs its counterpart in the
// other.
void SalesPoliciesTab::fill_form(const Record& policy) {
    PolicyCategoryForms& f = *forms_;
    const components::PolicyFormValues v =
        components::policy_form_values(policy, f.proof_rows.size());
    for (auto& [key, on] : f.section_enabled) {
        auto it = v.enabled.find(key);
        // A section that the values do not mention is switched off, so nothing remains from the
        // policy shown before.
        set_flag(on, it != v.enabled.end() && it->second);
    }
    f.load_delivery_regions(v.supported_regions, v.unsupported_regions);
    for (const auto& [key, text] : v.fields) {
        components::PolicyField& field = f.vars.at(key);
        // Choices are shown translated and free text as it is stored; collect gets the English
        // option back through english_option.
        set_field(field, field.is_choice() ? tr(text) : text);
    }
    for (const auto& [key, items] : v.lines) set_lines(f, key, items);
    for (auto& [code, on] : f.payment_vars) set_flag(on, v.payments.count(code) > 0);
    for (std::size_t row = 0; row < f.proof_rows.size(); ++row) {
        components::ProofRow& proof = f.proof_rows[row];
        if (proof.claim.get() != v.proofs[row].claim) proof.claim.set(v.proofs[row].claim);
        const std::string shown = tr(v.proofs[row].evidence);
        if (proof.evidence.get() != shown) proof.evidence.set(shown);
    }
    // These have no widget in this function. They are held here and handed back by collect, so
    // that saving the form does not leave them out.
    kept_promotions_ = v.kept_promotions;
    kept_claims_ = v.kept_claims;
}

void SalesPoliciesTab::show_preview(const Record& rows) {
    const std::string shown = components::policy_preview_text(rows);
    // The input's own set replaces the text of a read-only area too.
    if (preview_->get() != shown) preview_->set(shown);
}

// Reads the widgets back into PolicyFormValues and lets policy_document make the record that save
// sends. It changes nothing on the page, so a failed save can call it again.
Record SalesPoliciesTab::collect() const {
    const PolicyCategoryForms& f = *forms_;
    components::PolicyFormValues v;
    for (const auto& [key, on] : f.section_enabled) v.enabled[key] = f.enabled(key);
    for (const auto& [key, field] : f.vars) v.fields[key] = f.english_option(key);
    for (const auto& [key, input] : f.texts) v.lines[key] = f.lines(key);
    for (const auto& [code, on] : f.payment_vars) {
        // "1" is the on value that set_flag writes; only the codes switched on enter the set.
        if (on.get() == "1") v.payments.insert(code);
    }
    const auto& evidence_codes = f.combo_codes.at("proof_evidence");
    for (const components::ProofRow& row : f.proof_rows) {
        const std::string shown = row.evidence.get();
        auto it = evidence_codes.find(shown);
        // The combo shows a label, and combo_codes turns it back into its code. A text that is not
        // among the labels is passed on as it stands.
        v.proofs.push_back({row.claim.get(), it == evidence_codes.end() ? shown : it->second});
    }
    if (f.regions) {
        // Mark 1 collects the supported regions and -1 the excluded ones. In both lists the
        // selected regions come first and the typed lines follow: "A" selected and "B" typed give
        // A, B.
        for (const auto& [mark, custom] :
             {std::pair<int, const char*>{1, "delivery_regions_custom"},
              {-1, "delivery_excluded_custom"}}) {
            Record& all = mark == 1 ? v.supported_regions : v.unsupported_regions;
            for (const std::string& region : f.regions->selected(mark)) all.push_back(region);
            for (const std::string& line : f.lines(custom)) all.push_back(line);
        }
    }
    v.kept_promotions = kept_promotions_;
    v.kept_claims = kept_claims_;
    // Stays a default Record when no store is active; the document is built all the same.
    Record currency;
    if (auto store = context_->active_store())
        currency = checked::member_or_null(*store, "currency");
    return components::policy_document(v, currency);
}

}  // namespace quilvane::ui::pages
