/*
 * Shows and edits the store's profile: seven text fields, a pricing currency and an invoice logo.
 * The constructor builds the form once and starts a load; a worker fetches and checks the profile,
 * and the answer is rendered only while that load is still the newest. Rendering compares each
 * input with the text last shown in it, so a load fills untouched inputs and leaves typed ones
 * alone. Saving and uploading a logo call the session directly and put the returned profile
 * through the same check. A save makes loads under way stale, while an upload only keeps them off
 * the logo's line.
 */
#include "app/ui/pages/store_settings_tab.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/billing/fx_rates.hpp"
#include "app/common/base64.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/failure_text.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/file_dialog.hpp"

namespace quilvane::ui::pages {
namespace {

// The order must be that of STORE_PROFILE_FIELDS: the entries are created in caption order and
// later found by the field's position, so a swapped pair would show and save one field's text
// under another's name. The texts are untranslated and go through tr() when shown.
constexpr std::array<std::string_view, 7> kCaptions{
    "Store name",           "Invoice display name", "Store phone",
    "Store email",          "Store address",        "Tax registration number (optional)",
    "Invoice number prefix"};
constexpr const char* kNoLogo = "No logo uploaded";

namespace mirror = components::mirror;

// Space before and after a widget as Tk's two-element list: pair(14, 0) puts 14 px above and none
// below.
tk::Value pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// A profile the form may show: the store's name (not blank) and currency as texts, the
// other fields texts or null; checked::MalformedAnswer otherwise. A save answered
// without them has not told what was stored.
Record checked_profile(Record profile) {
    using checked::Kind;
    // The name and currency are checked on their own first, which is what refuses a null name: the
    // loop below lets every field be null and merely insists that the name is present.
    checked::check_record(profile, {{.key = "store_name", .kind = Kind::text},
                                    {.key = "currency", .kind = Kind::text}});
    for (std::string_view field : STORE_PROFILE_FIELDS) {
        checked::check_record(profile, {{.key = field,
                                         .kind = Kind::text,
                                         .nullable = true,
                                         .optional = field != "store_name"}});
    }
    checked::check_record(
        profile,
        {{.key = "logo_original_name", .kind = Kind::text, .nullable = true, .optional = true}});
    // The name is judged after trimming, so one made of spaces is refused like an empty one.
    if (text::trim(checked::text(profile, "store_name")).empty()) {
        throw checked::MalformedAnswer("the profile's store name is blank");
    }
    return profile;
}

// The position found here serves the profile fields, the entries and the shown texts alike. An
// unknown name throws, so a misspelt field cannot read or fill another field's entry.
std::size_t field_index(std::string_view field) {
    for (std::size_t i = 0; i < STORE_PROFILE_FIELDS.size(); ++i) {
        if (STORE_PROFILE_FIELDS[i] == field) return i;
    }
    throw std::out_of_range("not a store profile field: " + std::string(field));
}

// At most one byte past the limit is read: enough to refuse a larger file without
// loading it.
std::string read_logo_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": " + std::strerror(errno));
    // A file of exactly the limit comes back at the limit and is accepted; a larger one comes back
    // one byte longer, which upload_logo_file refuses.
    std::string bytes(STORE_LOGO_MAX_BYTES + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reading a file shorter than the buffer sets the stream's fail and end flags, which is the
    // normal case here. Only bad() tells of a real read error.
    if (in.bad()) throw std::runtime_error(path + ": " + std::strerror(errno));
    // Cuts off the zero bytes of the buffer that the file did not fill.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace

// Pairs each supported currency's label with its code. The name follows the interface language at
// the time of the call, and the code is put in brackets: a name "US Dollar" with code "USD" reads
// "US Dollar (USD)".
std::vector<std::pair<std::string, std::string>> store_currency_labels() {
    const bool arabic = is_rtl();
    std::vector<std::pair<std::string, std::string>> labels;
    for (const auto& option : billing::fx_rates::SUPPORTED_CURRENCIES) {
        const std::string_view name = arabic ? option.name_ar : option.name_en;
        std::string label(name);
        label += " (";
        label += option.code;
        label += ")";
        labels.emplace_back(std::move(label), std::string(option.code));
    }
    return labels;
}

// Goes by the extension in any letter case: "Logo.PNG" gives image/png and "logo.JPEG" gives
// image/jpeg. A name with another extension or none gives nothing, which the upload turns into a
// message.
std::optional<std::string> logo_content_type(std::string_view filename) {
    const std::string extension =
        text::lower(std::filesystem::path(std::string(filename)).extension().string());
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    return std::nullopt;
}

// The form has to be built before the load starts, because load() at once puts the Refresh button
// into its busy state and the answer fills the entries.
StoreSettingsTab::StoreSettingsTab(const PageContext& context)
    : context_(context.session),
      callbacks_(context.callbacks),
      boxes_(context.message_boxes ? context.message_boxes : tk::tk_message_boxes()) {
    frame_ = tk::Widget::create(context.content, "frame", {{"bg", color::app_bg}});
    build();
    load();
}

// The token is revoked first, so that an answer still on its way does not reach a page being torn
// down. The buttons hold a plain `this`, so their frame must not outlive the page; it may have
// been destroyed along with its parent already.
StoreSettingsTab::~StoreSettingsTab() {
    weak_.revoke();
    if (frame_.exists()) frame_.destroy();
}

void StoreSettingsTab::build() {
    tk::Widget body = tk::Widget::create(frame_, "frame", {{"bg", color::app_bg}});
    body.pack({{"fill", "both"}, {"expand", 1}, {"padx", 26}, {"pady", 22}});
    build_header(body);
    // The form is taller than the smallest window: it scrolls below the fixed header.
    components::ScrollableFrame scroller(body, {.bg = color::app_bg});
    scroller.pack({{"fill", "both"}, {"expand", 1}, {"pady", pair(18, 0)}});
    components::SurfaceCard card(scroller.inner());
    card.pack({{"fill", "x"}});
    build_form(card);
}

void StoreSettingsTab::build_header(const tk::Widget& parent) {
    tk::Widget header = tk::Widget::create(parent, "frame", {{"bg", color::app_bg}});
    header.pack({{"fill", "x"}});
    tk::Widget titles = tk::Widget::create(header, "frame", {{"bg", color::app_bg}});
    titles.pack({{"side", mirror::start_side()}, {"anchor", "n"}});
    tk::Widget::create(titles, "label",
                       {{"text", tr("Store settings")},
                        {"bg", color::app_bg},
                        {"fg", color::text},
                        {"font", font::page_title}})
        .pack({{"anchor", mirror::anchor()}});
    tk::Widget::create(titles, "label",
                       {{"text", tr("Store identity and the details shown on customer invoices.")},
                        {"bg", color::app_bg},
                        {"fg", color::muted},
                        {"font", font::page_subtitle}})
        .pack({{"anchor", mirror::anchor()}});
    // The stored values replace what is typed only when the merchant says so.
    refresh_button_ = components::secondary_button(header, "Refresh", [this] {
        if (components::may_drop_typed_changes(*boxes_, frame_)) refresh();
    });
    refresh_button_.pack({{"side", mirror::end_side()}, {"anchor", "n"}});
}

// Lays the form out on a two-column grid. `row` runs through the whole method and grows after each
// block, so a new block goes in with its own step and the rest moves down.
void StoreSettingsTab::build_form(const tk::Widget& card) {
    tk::Widget form = tk::Widget::create(card, "frame", {{"bg", color::surface}});
    form.pack({{"fill", "both"}, {"expand", 1}, {"padx", 28}, {"pady", 24}});
    // The captions' column is the first one read: at the right in Arabic.
    const int caption_column = mirror::column(0, 2);
    const int input_column = mirror::column(1, 2);
    form.grid_columnconfigure(input_column, {{"weight", 1}});
    auto caption = [&](std::string_view text, int row) {
        tk::Widget::create(form, "label",
                           {{"text", tr(text)},
                            {"bg", color::surface},
                            {"fg", color::text},
                            {"font", font::body_semibold},
                            {"anchor", mirror::anchor()},
                            {"justify", mirror::justify()}})
            .grid({{"row", row}, {"column", caption_column}, {"sticky", "ew"}});
    };
    int row = 0;
    for (std::string_view text : kCaptions) {
        caption(text, row);
        // Phone, e-mail, tax number and invoice prefix are typed and read left to right.
        const bool technical = text == "Store phone" || text == "Store email" ||
                               text == "Tax registration number (optional)" ||
                               text == "Invoice number prefix";
        components::TextEntry entry =
            components::text_entry(form, std::nullopt,
                                   {{"width", 62},
                                    {"font", font::body},
                                    {"justify", mirror::justify()},
                                    {"highlightthickness", 1},
                                    {"textkind", technical ? "technical" : "interface"}});
        entry.widget().grid(
            {{"row", row}, {"column", input_column}, {"sticky", "ew"}, {"padx", 18}, {"pady", 8}});
        // The entry's place in fields_ equals its row here and its field's index: the third
        // caption, "Store phone", is fields_[2].
        fields_.push_back(std::move(entry));
        ++row;
    }
    caption("Store pricing currency", row);
    currency_ = tk::Combobox(tk::Widget::create(form, "ttk::combobox", {{"state", "readonly"}}));
    // Kept beside the list so that the chosen label can be turned back into its code. No label is
    // selected here: until a profile is rendered or the merchant chooses one, save() finds no code
    // and refuses.
    labels_ = store_currency_labels();
    std::vector<std::string> shown;
    for (const auto& [label, code] : labels_) shown.push_back(label);
    currency_.values(shown);
    currency_.grid(
        {{"row", row}, {"column", input_column}, {"sticky", "ew"}, {"padx", 18}, {"pady", 8}});
    ++row;
    tk::Widget::create(form, "label",
                       {{"text", tr("Used for catalog prices and new orders. Changing it does not "
                                    "convert price numbers automatically.")},
                        {"bg", color::surface},
                        {"fg", color::muted},
                        {"font", font::small},
                        {"wraplength", 620},
                        {"anchor", mirror::anchor()},
                        {"justify", mirror::justify()}})
        .grid({{"row", row}, {"column", input_column}, {"sticky", "ew"}, {"padx", 18}});
    ++row;

    tk::Widget panel = tk::Widget::create(form, "frame",
                                          {{"bg", color::surface_alt},
                                           {"highlightthickness", 1},
                                           {"highlightbackground", color::border},
                                           {"highlightcolor", color::border},
                                           {"bd", 0}});
    // The panel spans both columns, so it starts at column 0 in either reading direction and needs
    // no mirrored column.
    panel.grid(
        {{"row", row}, {"column", 0}, {"columnspan", 2}, {"sticky", "ew"}, {"pady", pair(14, 0)}});
    tk::Widget inner = tk::Widget::create(panel, "frame", {{"bg", color::surface_alt}});
    inner.pack({{"fill", "x"}, {"padx", 14}, {"pady", 12}});
    tk::Widget::create(inner, "label",
                       {{"text", tr("Invoice logo")},
                        {"bg", color::surface_alt},
                        {"fg", color::text},
                        {"font", font::body_semibold}})
        .pack({{"side", mirror::start_side()}});
    logo_label_ = tk::Widget::create(inner, "label",
                                     {{"text", tr(kNoLogo)},
                                      {"bg", color::surface_alt},
                                      {"fg", color::muted},
                                      {"font", font::small}});
    logo_label_.pack({{"side", mirror::start_side()}, {"padx", 10}});
    upload_button_ = components::secondary_button(inner, "Upload logo", [this] { upload_logo(); });
    upload_button_.pack({{"side", mirror::end_side()}});
    ++row;
    tk::Widget::create(
        form, "label",
        {{"text", tr("PNG or JPEG, maximum 2 MB. The logo appears on new invoices.")},
         {"bg", color::surface},
         {"fg", color::muted},
         {"font", font::small},
         {"anchor", mirror::anchor()},
         {"justify", mirror::justify()}})
        .grid({{"row", row},
               {"column", 0},
               {"columnspan", 2},
               {"sticky", "ew"},
               {"pady", pair(6, 0)}});
    ++row;
    save_button_ = components::primary_button(form, "Save settings", [this] { save(); });
    tk::set_default_button(form, save_button_);
    // At the end of the inputs' column: its right edge in English, its left in Arabic.
    save_button_.grid({{"row", row},
                       {"column", input_column},
                       {"sticky", mirror::end_side() == "right" ? "e" : "w"},
                       {"padx", 18},
                       {"pady", pair(20, 0)}});
}

// Moves the baseline of every input to its present text, which makes render() see it as untouched.
// With "Shop A" stored and "Shop B" typed, the baseline becomes "Shop B" and the answer puts "Shop
// A" back; "Shop C" typed during the load differs from the baseline and stays.
void StoreSettingsTab::refresh() {
    // This check must come before the baseline moves. Otherwise a refresh during a load would mark
    // the merchant's edits as untouched, and that load's answer would overwrite them.
    if (loading_) return;
    // The merchant asked for the stored values: what the form holds now gives way to
    // them, while what he types during the load stays.
    for (std::size_t i = 0; i < STORE_PROFILE_FIELDS.size(); ++i) {
        shown_[i] = field_text(STORE_PROFILE_FIELDS[i]);
    }
    shown_currency_ = currency_.get();
    load();
}

// Starts one load at a time. loading_ stays set until a current answer, a current failure or a
// save ends it through end_loading().
void StoreSettingsTab::load() {
    if (loading_) return;
    loading_ = true;
    refresh_button_.start_loading("Refreshing...");
    const std::uint64_t load = loads_.begin();
    // The count of uploads at the start; if it has grown when the answer comes, that answer may
    // hold an older logo name.
    const std::uint64_t logos = logo_uploads_;
    // The worker gets its own copy of the session handle and touches no member of the page; the
    // callbacks below do that.
    auto context = context_;
    // The busy state is ended by the render, not by the runner: a stale answer must not
    // stop the busy state of a newer load.
    components::run_background(
        weak_.token(), [context] { return checked_profile(context->get_store_profile()); },
        [this, load, logos](Record profile) {
            // A save made meanwhile has made this load stale. Rendering it could put the profile
            // from before the save back into the form.
            if (!loads_.is_current(load)) return;
            // With no upload before the load and one during it, the counts are 0 and 1, so the
            // fields are filled but the logo's line is left as the upload set it.
            render(profile, {.keep_edits = true, .logo = logos == logo_uploads_});
        },
        {.on_error = [this, load](std::exception_ptr error) {
            // A failure of a load that a save has overtaken is not reported: the form already
            // shows the saved profile, and the busy state has ended.
            if (!loads_.is_current(load)) return;
            end_loading();
            show_error("Cannot load store settings",
                       components::failure_text(error, components::FailureText::as_received));
        }});
}

// The flag and the button change together. A flag left set would make every later refresh return
// at once.
void StoreSettingsTab::end_loading() {
    loading_ = false;
    refresh_button_.stop_loading();
}

// Fills the form from a checked profile. A save renders while an older load may still be running,
// so the busy state is ended here; that load's own answer will be dropped and cannot do it.
void StoreSettingsTab::render(const Record& profile, RenderScope scope) {
    end_loading();
    bool kept_edits = false;
    for (std::size_t i = 0; i < STORE_PROFILE_FIELDS.size(); ++i) {
        const std::string_view field = STORE_PROFILE_FIELDS[i];
        // Must be read before the baseline is replaced on the next line. Shown "A", typed "B",
        // stored "C": with edits kept the entry stays at "B" and the baseline becomes "C", so "B"
        // still counts as an edit at the next load.
        const bool edited = field_text(field) != shown_[i];
        shown_[i] = loose::text_at(profile, field);
        kept_edits = kept_edits || (scope.keep_edits && edited);
        if (!(scope.keep_edits && edited)) set_field_text(field, shown_[i]);
    }
    // Read before the list is rebuilt and set below, while it is still the merchant's choice.
    const std::string chosen = currency_.get();
    const bool currency_edited = chosen != shown_currency_;
    // Built anew so that the labels follow the present interface language and
    // chosen_currency_code() looks in the same list that is shown.
    labels_ = store_currency_labels();
    // In capitals, so that a stored "usd" finds the label of "USD".
    const std::string code = text::upper(loose::text_at(profile, "currency"));
    std::optional<std::string> shown;
    for (const auto& [label, known] : labels_) {
        if (known == code) shown = label;
    }
    std::vector<std::string> values;
    if (!shown) {
        // An empty or unsupported code: listed first, with no code to save.
        shown = (code.empty() ? std::string("\u2014") : code) + " \u2014 " +
                tr("Choose a supported Store currency");
        // The line goes into the shown values but not into labels_, so chosen_currency_code()
        // gives no code for it and save() asks for a choice. An unknown "XYZ" is still named in
        // the line, so the merchant sees what was stored.
        values.push_back(*shown);
    }
    for (const auto& [label, known] : labels_) values.push_back(label);
    currency_.values(values);
    // The baseline is the store's own currency even when the merchant's choice is kept below, so
    // the choice goes on counting as an edit.
    shown_currency_ = *shown;
    // An edited choice is kept only if the new list still has it. A label in another language, or
    // the line for an earlier unsupported code, may be gone; the stored currency is shown then.
    const bool keep_choice = scope.keep_edits && currency_edited &&
                             std::find(values.begin(), values.end(), chosen) != values.end();
    currency_.set(keep_choice ? chosen : *shown);
    // The form shows the store's values: from here on what differs is the merchant's.
    if (!kept_edits && !keep_choice) components::keep_as_opened(frame_);
    if (scope.logo) render_logo(profile);
}

// A profile without a logo name shows the "No logo uploaded" text in its place.
void StoreSettingsTab::render_logo(const Record& profile) {
    const std::string logo = loose::text_at(profile, "logo_original_name");
    logo_label_.configure("text", logo.empty() ? tr(kNoLogo) : logo);
}

// Loads under way are made stale before rendering, since they may have read the profile as it was
// before the save. Their answers and failures are then dropped, and render() ends the busy state
// they began.
void StoreSettingsTab::render_saved(const Record& profile) {
    loads_.invalidate();
    render(profile, {});
}

// Finds the code by the label shown. Nothing chosen, or the line for an unsupported currency,
// matches no label and gives the empty text, which save() takes as no choice.
std::string StoreSettingsTab::chosen_currency_code() const {
    const std::string shown = currency_.get();
    for (const auto& [label, code] : labels_) {
        if (label == shown) return code;
    }
    return "";
}

// Saves the whole form on the interface thread. The currency is settled first, so that without a
// code nothing is sent.
void StoreSettingsTab::save() {
    const std::string code = chosen_currency_code();
    if (code.empty()) {
        show_error("Cannot save store settings", tr("Choose the Store currency before saving."));
        return;
    }
    Record fields = Record::object();
    // Every field goes out as it stands in the form, edited or not, and without trimming.
    for (std::string_view field : STORE_PROFILE_FIELDS) {
        fields[std::string(field)] = field_text(field);
    }
    fields["currency"] = code;
    Record saved;
    try {
        // The answer is checked before it reaches the form. A malformed one is reported like a
        // failed call, and the form and its baselines stay as they were.
        saved = checked_profile(context_->update_store_profile(fields));
    } catch (const std::exception& error) {
        // What the merchant typed stays in the form.
        show_error("Cannot save store settings",
                   components::failure_text(error, components::FailureText::as_received));
        return;
    }
    // Taken before the callback, because the callback may close the page. The token can still be
    // asked afterwards, when the members can no longer be touched.
    const components::LivenessToken alive = weak_.token();
    render_saved(saved);
    if (callbacks_.on_store_profile_changed) callbacks_.on_store_profile_changed(saved);
    // With the page gone, boxes_ and frame_ are gone too, so the message is left out.
    if (!alive.alive()) return;
    boxes_->show_info(tr("Store settings"), tr("Store settings were saved."), frame_);
}

void StoreSettingsTab::upload_logo() {
    // The token is taken before the chooser opens, as it could not be read from a page that has
    // gone.
    const components::LivenessToken alive = weak_.token();
    const std::optional<std::string> chosen =
        tk::ask_open_file({.title = tr("Choose store logo"),
                           .filetypes = {{tr("Images"), {"*.png", "*.jpg", "*.jpeg"}}},
                           .parent = frame_.toplevel()});
    // The chooser ran its own event loop: the page may have gone meanwhile.
    if (!chosen || !alive.alive()) return;
    upload_logo_file(*chosen);
}

// Reads, checks and sends the file at `path`. Size and type are checked before the call, and each
// refusal is thrown, so that it reaches the merchant through the same message as a failed call.
void StoreSettingsTab::upload_logo_file(const std::string& path) {
    Record saved;
    try {
        const std::string bytes = read_logo_file(path);
        if (bytes.size() > STORE_LOGO_MAX_BYTES) {
            throw std::runtime_error(tr("The logo must be 2 MB or smaller."));
        }
        // Only the last part of the path is sent: "/home/shop/logo.png" goes out as "logo.png".
        const std::string filename = std::filesystem::path(path).filename().string();
        const std::optional<std::string> type = logo_content_type(filename);
        if (!type) throw std::runtime_error(tr("Choose a PNG or JPEG image."));
        // The image travels inside a record of texts, hence base64: every 3 bytes become 4
        // characters.
        saved = checked_profile(
            context_->save_store_logo(Record{{"filename", filename},
                                             {"content_type", *type},
                                             {"data_base64", base64_encode(bytes)}}));
    } catch (const std::exception& error) {
        show_error("Cannot upload logo",
                   components::failure_text(error, components::FailureText::as_received));
        return;
    }
    // Only the logo's line changes: the fields may hold edits not saved yet. A load begun
    // before the upload still fills the form, but no longer the logo's line.
    ++logo_uploads_;
    render_logo(saved);
    boxes_->show_info(tr("Invoice logo"), tr("The store logo was uploaded successfully."), frame_);
}

// The title is translated here but the message is shown as given, so a caller translates its own
// text first, as save() does for the missing currency.
void StoreSettingsTab::show_error(std::string_view title, const std::string& message) {
    boxes_->show_error(tr(title), message, frame_);
}

// Throws for an unknown field, and also when the entry has not been created yet, so the form must
// be built before any field is read or set.
const components::TextEntry& StoreSettingsTab::field_entry(std::string_view field) const {
    return fields_.at(field_index(field));
}

// An entry with a right-to-left input is read through that input, a plain one straight from its Tk
// widget. set_field_text() makes the same choice, so that what is set is what is read back and
// compared.
std::string StoreSettingsTab::field_text(std::string_view field) const {
    const components::TextEntry& entry = field_entry(field);
    if (entry.is_rtl_input()) return entry.input->get();
    return tk::Entry(entry.entry).get();
}

// Changes the entry alone. render() updates the baseline as well; without that, the text set here
// would count as the merchant's edit.
void StoreSettingsTab::set_field_text(std::string_view field, std::string_view text) {
    const components::TextEntry& entry = field_entry(field);
    if (entry.is_rtl_input()) {
        entry.input->set(text);
    } else {
        tk::Entry(entry.entry).set(text);
    }
}

// Reads the label itself, so it gives the text as shown, including the translated one for a
// missing logo.
std::string StoreSettingsTab::logo_text() const { return logo_label_.cget("text"); }

}  // namespace quilvane::ui::pages
