/*
 * Turns a product's catalogue rows into an editable form and turns the form back into one save
 * request. The constructor folds flat rows into groups_, a tree of colours and their sizes, whose
 * tk::Variables hold what the user types. The widgets are only a drawing of that tree: a method
 * that adds or removes a colour or size changes groups_ first, then calls render_groups() to
 * redraw it. save() checks the tree, flattens it into variants, sends them, and hands over to
 * photos_ once the product's id is known. close() is the shared exit for cancelling, a finished
 * save and a photo list that did not load.
 */
#include "app/ui/pages/product_editor.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "app/common/base64.hpp"
#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/form.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/product_editor_photos.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

using components::mirror::anchor;
using components::mirror::justify;

// A two-element list, which Tk reads as separate padding for the two sides: pair(0, 12) as pady
// means nothing above and 12 pixels below.
tk::Value pair(int a, int b) {
    return tk::Value(std::vector<std::string>{std::to_string(a), std::to_string(b)});
}

// The key under which two spellings count as the same colour: "Red" and " red " give the same
// result. save() compares trimmed, casefolded text as well, so rows merged on opening are also
// equal when saving.
std::string fold(std::string_view s) { return text::casefold(text::trim(s)); }

}  // namespace

// Only what follows the last dot counts, so "shirt.front.PNG" is a PNG. A dot in a folder name
// does no harm: "a.png/file" yields "png/file", which matches nothing.
std::string image_content_type(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return "";
    std::string ext(filename.substr(dot + 1));
    // tolower is undefined for negative values, and a plain char can be negative for non-ASCII
    // bytes, hence the unsigned char parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return "image/jpeg";
    if (ext == "png") return "image/png";
    return "";
}

// Unreadable text and a negative number both give nullopt, so save() needs one test and one
// message for the two cases. Zero is accepted.
std::optional<std::int64_t> parse_stock(std::string_view text) {
    const std::optional<std::int64_t> value = typed_number::read_whole(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// Test the result for presence, not for truth of the number: a cost of 0 is a valid value, and
// only nullopt means refusal.
std::optional<double> parse_unit_cost(std::string_view text) {
    const std::optional<double> value = typed_number::read_decimal(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// The 0 stands both for a stored 0 and for a missing or non-whole member. save() relies on this
// when it treats a product_id of 0 in the reply as no id.
std::int64_t whole_at(const Record& row, std::string_view key) {
    const Record* value = checked::find(row, key);
    return value != nullptr && checked::is_whole(*value) ? checked::whole(row, key) : 0;
}

// The member `key`, or null when absent.
Record value_at(const Record& row, std::string_view key) {
    const Record* value = checked::find(row, key);
    return value != nullptr ? *value : Record();
}

// Integers take their own branch, so a large one is not rounded by a trip through double.
std::string prefill_number(const Record& value) {
    if (value.is_number_integer()) return fmt::format("{}.0", value.get<std::int64_t>());
    if (!value.is_number()) return "";
    std::string out = fmt::format("{}", value.get<double>());
    // A result without a decimal point gets one, but text containing "e" or "n" is left alone,
    // because "1e+20", "inf" and "nan" would be spoiled by a trailing ".0".
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

// The order matters: the variables are filled first, photos_ is created next because build()
// attaches it to the window, and the groups and photos are drawn last. on_closed can run before
// the constructor returns, when the photo list fails to load.
ProductEditor::ProductEditor(ProductsTab& page, const Record& rows, std::function<void()> on_closed)
    : page_(page), on_closed_(std::move(on_closed)) {
    general_ = tr("General / all colors");
    if (rows.is_array() && !rows.empty()) product_id_ = whole_at(rows.front(), "product_id");
    // The map only finds the group for a colour while loading. groups_ keeps the order in which
    // colours first appear, so the rows Red, Blue, red become two groups, Red with two sizes and
    // then Blue with one.
    std::map<std::string, std::shared_ptr<ColorGroup>> by_key;
    for (const Record& row : rows) {
        const std::string text = checked::string_if(row, "color");
        auto& group = by_key[fold(text)];
        if (!group) {
            group = std::make_shared<ColorGroup>();
            // The group shows the spelling of its first row. save() then writes that one spelling
            // to every option in the group.
            group->color.set(text);
            groups_.push_back(group);
        }
        auto size = std::make_shared<SizeRow>();
        // Each loaded row gets a value here, while rows made by add_color() and add_size() have
        // none and are sent with a null variant_id.
        size->variant_id = whole_at(row, "variant_id");
        size->size.set(checked::string_if(row, "size"));
        size->stock.set(std::to_string(whole_at(row, "stock")));
        // A row without a cost_price leaves the field as it was created, and a null one shows as
        // empty text. Neither is shown as a cost of zero.
        if (checked::find(row, "cost_price") != nullptr) {
            size->cost.set(prefill_number(value_at(row, "cost_price")));
        }
        group->rows.push_back(size);
    }
    if (rows.empty()) {
        name_.set("");
        // groups_host_ does not exist yet, so this only adds the group to the tree. The drawing
        // happens in render_groups() below.
        add_color();
    } else {
        const Record& first = rows.front();
        name_.set(checked::string_if(first, "product_name"));
        description_.set(checked::string_if(first, "description"));
        price_.set(prefill_number(value_at(first, "base_price")));
    }

    // The photo part reaches the editor only through these callbacks. They capture this, so
    // photos_ must not outlive the editor, and colors reads the fields at the moment of the call,
    // so it reports names as currently typed, even unsaved ones.
    photos_ = std::make_unique<ProductEditorPhotos>(
        page_, product_id_, general_,
        ProductEditorPhotos::Owner{
            .closed = [this] { return closed_; },
            .colors =
                [this] {
                    std::vector<std::string> colors;
                    for (const auto& group : groups_) colors.push_back(group->color.get());
                    return colors;
                },
            .relayout = [this] { body_.sync_scrollregion(); },
            .refuse = [this](const std::string& title,
                             const std::string& message) { refuse(title, message); }});

    build(!rows.empty());
    // A new product has no id and so skips the request. On failure the half-built editor is closed
    // at once, and the caller can tell from closed().
    if (product_id_ && !photos_->load()) {
        close();
        return;
    }
    render_groups();
    photos_->render();
    // The photo list's request may have let the window appear before the rows were
    // built: what the editor opened with is the whole form, photos included.
    components::keep_as_opened(window_);
}

// photos_ goes first because attach() gave it this window, and its callbacks point into this
// object. The window is destroyed here only if close() has not already done so.
ProductEditor::~ProductEditor() {
    photos_.reset();
    if (window_.valid() && window_.exists()) window_.destroy();
}

// Builds the fixed parts of the window. The colour and size rows are left to render_groups(),
// which fills groups_host_.
void ProductEditor::build(bool editing) {
    const std::string title = tr(editing ? "Edit product" : "Add product");
    window_ = tk::Widget::create(page_.frame(), "toplevel", {{"bg", color::app_bg}});
    window_.title(title);
    window_.geometry("720x680");
    window_.minsize(660, 560);
    window_.transient(page_.frame().toplevel());
    components::close_on_escape(
        window_, [this] { cancel(); }, page_.context().message_boxes);

    components::SurfaceCard card(window_);
    card.pack({{"fill", "both"}, {"expand", 1}, {"padx", 18}, {"pady", 18}});
    tk::Widget header =
        tk::Widget::create(card, "frame", {{"bg", color::surface}, {"padx", 22}, {"pady", 16}});
    header.pack({{"fill", "x"}});
    tk::Widget::create(header, "label",
                       {{"text", title},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", tk::FontToken{"Segoe UI Semibold", 17}}})
        .pack({{"anchor", anchor()}});
    tk::Widget::create(header, "label",
                       {{"text", tr("Create the product once, then organize all colors, sizes "
                                    "and quantities below it.")},
                        {"bg", color::surface},
                        {"fg", color::muted},
                        {"font", font::small},
                        {"wraplength", 620},
                        {"justify", justify()}})
        .pack({{"anchor", anchor()}, {"pady", pair(4, 0)}});
    tk::Widget::create(card, "frame", {{"bg", color::border}, {"height", 1}}).pack({{"fill", "x"}});

    tk::Widget footer =
        tk::Widget::create(card, "frame", {{"bg", color::surface}, {"padx", 22}, {"pady", 14}});
    // Tk's packer hands out space in packing order. The footer and its line are packed before the
    // expanding body, so in a small window the body shrinks and the buttons stay visible.
    footer.pack({{"side", "bottom"}, {"fill", "x"}});
    tk::Widget::create(card, "frame", {{"bg", color::border}, {"height", 1}})
        .pack({{"side", "bottom"}, {"fill", "x"}});
    // With side "right" the first button packed is the outermost, so Cancel sits at the far right
    // and Save to its left.
    components::secondary_button(footer, "Cancel", [this] { cancel(); }).pack({{"side", "right"}});
    save_button_ = components::primary_button(footer, "Save product", [this] { save(); });
    save_button_.pack({{"side", "right"}, {"padx", pair(0, 8)}});

    body_ = components::ScrollableFrame(card, {.bg = color::surface});
    body_.pack({{"fill", "both"}, {"expand", 1}});
    // The bindings capture a copy of the handle rather than this, so they do not depend on the
    // editor object.
    auto body = body_;
    // Tk also passes events from a window's descendants to bindings on the toplevel, so the wheel
    // works over any field in the form.
    window_.bind("<MouseWheel>", [body](const tk::Event& e) { body.scroll_wheel(e.delta); });
    // X11 reports the wheel as buttons 4 and 5 without a delta. 120 is the delta of one wheel
    // notch on Windows, so both kinds of event scroll through the same call.
    window_.bind("<Button-4>", [body](const tk::Event&) { body.scroll_wheel(120); });
    window_.bind("<Button-5>", [body](const tk::Event&) { body.scroll_wheel(-120); });

    tk::Widget form = tk::Widget::create(body_.inner(), "frame",
                                         {{"bg", color::surface}, {"padx", 22}, {"pady", 16}});
    form.pack({{"fill", "both"}, {"expand", 1}});
    form.grid_columnconfigure(0, {{"weight", 1}, {"uniform", "form"}});
    form.grid_columnconfigure(1, {{"weight", 1}, {"uniform", "form"}});
    auto place = [](tk::Widget w, int row, tk::Value pady) {
        w.grid({{"row", row}, {"column", 0}, {"columnspan", 2}, {"sticky", "ew"}, {"pady", pady}});
    };
    name_field_ = field(form, "Product name", name_);
    place(name_field_, 0, pair(0, 12));
    place(field(form, "Description", description_), 1, pair(0, 12));
    place(field(form, "Price (" + page_.currency() + ")", price_), 2, pair(0, 12));
    tk::Widget options = tk::Widget::create(form, "frame", {{"bg", color::surface}});
    tk::Widget::create(options, "label",
                       {{"text", tr("Product options")},
                        {"bg", color::surface},
                        {"fg", color::text},
                        {"font", font::section}})
        .pack({{"anchor", anchor()}});
    tk::Widget::create(
        options, "label",
        {{"text", tr("Add any number of colors. Each color can contain any number of sizes.")},
         {"bg", color::surface},
         {"fg", color::muted},
         {"font", font::small}})
        .pack({{"anchor", anchor()}});
    place(options, 3, pair(8, 10));
    groups_host_ = tk::Widget::create(form, "frame", {{"bg", color::surface}});
    place(groups_host_, 4, 0);
    tk::Widget add_color_button =
        components::secondary_button(form, "+ Add color", [this] { add_color(); });
    add_color_button.grid({{"row", 5}, {"column", 0}, {"columnspan", 2}, {"sticky", anchor()}});

    tk::Widget panel = tk::Widget::create(form, "frame",
                                          {{"bg", color::surface_alt},
                                           {"highlightthickness", 1},
                                           {"highlightbackground", color::border},
                                           {"padx", 14},
                                           {"pady", 12}});
    place(panel, 6, pair(10, 8));
    tk::Widget::create(panel, "label",
                       {{"text", tr("Product images")},
                        {"bg", color::surface_alt},
                        {"fg", color::text},
                        {"font", font::section}})
        .pack({{"anchor", anchor()}});
    tk::Widget::create(
        panel, "label",
        {{"text", tr("Add a main image and optionally link other images to a color.")},
         {"bg", color::surface_alt},
         {"fg", color::muted},
         {"font", font::small}})
        .pack({{"anchor", anchor()}});
    tk::Widget photos_host = tk::Widget::create(panel, "frame", {{"bg", color::surface_alt}});
    photos_host.pack({{"fill", "x"}, {"pady", pair(6, 6)}});
    // Must come before the constructor calls load() and render() on photos_, which then have their
    // window and host.
    photos_->attach(window_, photos_host);
    components::secondary_button(panel, "+ Add images", [this] {
        photos_->choose();
    }).pack({{"anchor", anchor()}});

    // The grab sends the application's pointer and keyboard input to this window, which makes it
    // modal. close() releases it.
    window_.grab_set();
    focus_field(name_field_);
}

// Relies on field() creating the label first and the input second, so children[1] is the input. An
// unset or destroyed box is ignored, which also covers a lookup in first_field_ that finds
// nothing.
void ProductEditor::focus_field(const tk::Widget& box) {
    if (!box.valid() || !box.exists()) return;
    const auto children = box.children();
    if (children.size() < 2) return;
    // A registered right-to-left input has to take the focus through its own object. Other inputs
    // take it directly as widgets.
    if (auto* input = components::rtl_text_input_at(children[1])) {
        input->focus_set();
    } else {
        tk::Widget(children[1]).focus_set();
    }
}

// Takes its background from the parent, so the same helper suits both the plain form and the
// tinted colour panels. Keep the label before the input, because focus_field() finds the input by
// position.
tk::Widget ProductEditor::field(const tk::Widget& parent, std::string_view caption,
                                tk::Variable& var) {
    const std::string bg = parent.cget("bg");
    tk::Widget box = tk::Widget::create(parent, "frame", {{"bg", bg}});
    tk::Widget label = components::field_label(box, caption, bg);
    label.configure({{"anchor", anchor()}, {"justify", justify()}});
    label.set_marker(components::PRESERVE_ALIGNMENT_MARKER, true);
    label.pack({{"fill", "x"}});
    components::TextEntry entry = components::text_entry(box, var);
    entry.widget().pack({{"fill", "x"}, {"pady", pair(3, 0)}});
    return box;
}

// Destroys and redraws all the panels. Typed text survives because it lives in the variables of
// groups_, not in the widgets. The button callbacks hold raw pointers into groups_, so a group or
// row that is removed must be followed by a call here, which replaces the buttons that point to
// it.
void ProductEditor::render_groups() {
    for (tk::Widget child : groups_host_.children()) child.destroy();
    // The keys are addresses. Entries kept from the last drawing would refer to destroyed widgets,
    // and a new row could be allocated at a removed row's address.
    first_field_.clear();
    const bool rtl = is_rtl();
    for (const auto& group : groups_) {
        tk::Widget panel = tk::Widget::create(groups_host_, "frame",
                                              {{"bg", color::surface_alt},
                                               {"highlightthickness", 1},
                                               {"highlightbackground", color::border},
                                               {"padx", 14},
                                               {"pady", 12}});
        panel.pack({{"fill", "x"}, {"pady", pair(0, 12)}});
        tk::Widget top = tk::Widget::create(panel, "frame", {{"bg", color::surface_alt}});
        top.pack({{"fill", "x"}});
        const ColorGroup* g = group.get();
        editor_bin_button(top, [this, g] {
            remove_color(*g);
        }).pack({{"side", "right"}, {"anchor", "s"}, {"padx", pair(8, 0)}});
        tk::Widget color_box = field(top, "Color", group->color);
        color_box.pack({{"side", "left"}, {"fill", "x"}, {"expand", 1}});
        first_field_[group.get()] = color_box;
        for (const auto& row : group->rows) {
            tk::Widget line = tk::Widget::create(panel, "frame", {{"bg", color::surface_alt}});
            line.pack({{"fill", "x"}, {"pady", pair(8, 0)}});
            tk::Variable* vars[] = {&row->size, &row->stock, &row->cost};
            const char* captions[] = {"Size", "Stock quantity", "Actual unit cost"};
            for (int i = 0; i < 3; ++i) {
                // Right-to-left languages reverse the three fields: Size goes to column 2, stock
                // to 1 and cost to 0. The bin button stays in column 3 in both directions.
                const int col = rtl ? 2 - i : i;
                tk::Widget box = field(line, captions[i], *vars[i]);
                box.grid({{"row", 0}, {"column", col}, {"sticky", "ew"}, {"padx", pair(0, 6)}});
                if (i == 0) first_field_[row.get()] = box;
                line.grid_columnconfigure(col, {{"weight", 1}, {"uniform", "size"}});
            }
            const SizeRow* r = row.get();
            ColorGroup* gg = group.get();
            editor_bin_button(line, [this, gg, r] {
                remove_size(*gg, *r);
            }).grid({{"row", 0}, {"column", 3}, {"sticky", "s"}});
        }
        ColorGroup* gg = group.get();
        components::secondary_button(panel, "+ Add size", [this, gg] { add_size(*gg); },
                                     {{"padx", 10}, {"pady", 6}})
            .pack({{"anchor", anchor()}, {"pady", pair(10, 0)}});
    }
    body_.sync_scrollregion();
}

void ProductEditor::add_color() {
    auto group = std::make_shared<ColorGroup>();
    group->rows.push_back(std::make_shared<SizeRow>());
    // The cost is left empty on purpose of the check in save(): stock "0" makes the row count as
    // filled in, so it is refused until a cost is entered or the row is removed or cleared.
    group->rows.back()->stock.set("0");
    groups_.push_back(group);
    // True while the constructor is still preparing a new product, when there is nothing to draw
    // into or to focus.
    if (!groups_host_.valid()) return;
    render_groups();
    focus_field(first_field_[group.get()]);
}

// Unlike add_color(), this draws at once and so needs the window to be built.
void ProductEditor::add_size(ColorGroup& group) {
    group.rows.push_back(std::make_shared<SizeRow>());
    group.rows.back()->stock.set("0");
    render_groups();
    focus_field(first_field_[group.rows.back().get()]);
}

// After a removal the focus goes to what took the removed one's place (else the one
// before it), never to the window, so the keyboard keeps its place in the form.
void ProductEditor::remove_color(const ColorGroup& group) {
    // The search compares addresses, not names, since two groups may hold the same text until
    // save() refuses them.
    const auto at = std::find_if(groups_.begin(), groups_.end(),
                                 [&](const auto& g) { return g.get() == &group; });
    if (at == groups_.end()) return;
    const std::size_t index = static_cast<std::size_t>(at - groups_.begin());
    // The erase can free the group that the parameter refers to, so the position is taken
    // beforehand and the parameter is not used afterwards.
    groups_.erase(at);
    render_groups();
    if (groups_.empty()) {
        focus_field(name_field_);
    } else {
        // With A, B and C, removing B leaves index 1, which is now C. Removing C gives min(2, 1) =
        // 1, which is B.
        focus_field(first_field_[groups_[std::min(index, groups_.size() - 1)].get()]);
    }
}

void ProductEditor::remove_size(ColorGroup& group, const SizeRow& row) {
    const auto at = std::find_if(group.rows.begin(), group.rows.end(),
                                 [&](const auto& r) { return r.get() == &row; });
    if (at == group.rows.end()) return;
    const std::size_t index = static_cast<std::size_t>(at - group.rows.begin());
    group.rows.erase(at);
    render_groups();
    // A colour may be left without sizes. Its panel stays, so the focus goes to the colour field,
    // and save() skips the group unless sizes are added again.
    if (group.rows.empty()) {
        focus_field(first_field_[&group]);
    } else {
        focus_field(first_field_[group.rows[std::min(index, group.rows.size() - 1)].get()]);
    }
}

// Both texts are translated here, so callers, the photo part included, pass the untranslated
// wording.
void ProductEditor::refuse(const std::string& title, const std::string& message) {
    page_.context().message_boxes->show_error(tr(title), tr(message), window_);
}

// Checks everything before sending anything, and the first problem ends the attempt with a message
// while the form keeps its input. The catalogue goes first and the photos second, because
// photos_->save() needs the product's id.
void ProductEditor::save() {
    if (!photos_->main_is_chosen()) {
        return refuse("Cannot save product", "Choose one main product image.");
    }
    Record variants = Record::array();
    std::set<std::string> used_colors;
    std::set<std::string> active_colors;
    for (const auto& group : groups_) {
        const std::string color = text::trim(group->color.get());
        // Created anew for each group, so M may appear under both Red and Blue, but "M" and "m"
        // clash within one colour. An empty size counts as a value too: one per colour is allowed.
        std::set<std::string> sizes;
        Record options = Record::array();
        for (const auto& row : group->rows) {
            const std::string size = text::trim(row->size.get());
            const std::string stock_text = text::trim(row->stock.get());
            const std::string cost_text = text::trim(row->cost.get());
            // Only a row with all three fields empty is skipped. A row with just a stock of "0"
            // goes on to the checks below.
            if (size.empty() && stock_text.empty() && cost_text.empty()) continue;
            if (!sizes.insert(text::casefold(size)).second) {
                return refuse("Cannot save product",
                              "Each size can only be entered once for this color.");
            }
            const auto stock = parse_stock(stock_text);
            if (!stock) return refuse("Cannot save product", "Stock must be a whole number.");
            const auto cost = parse_unit_cost(cost_text);
            if (!cost) {
                return refuse(
                    "Cannot save product",
                    "Enter the actual unit cost for every option. It must be zero or greater.");
            }
            options.push_back(
                Record{{"variant_id", row->variant_id ? Record(*row->variant_id) : Record()},
                       {"color", color},
                       {"size", size},
                       {"stock", *stock},
                       {"cost_price", *cost}});
        }
        // This stands before the duplicate check, so a group whose rows are all blank does not
        // claim its colour and cannot clash with a filled group of the same name.
        if (options.empty()) continue;
        if (!used_colors.insert(text::casefold(color)).second) {
            return refuse("Cannot save product",
                          "Each color can only be added once. Put all of its sizes together.");
        }
        // An empty colour counts in used_colors, so only one colourless group can be saved, but it
        // is not a colour that a photo can be linked to.
        if (!color.empty()) active_colors.insert(text::casefold(color));
        for (Record& option : options) variants.push_back(std::move(option));
    }
    if (variants.empty()) {
        return refuse("Cannot save product", "At least one product option is required.");
    }
    if (!photos_->colors_among(active_colors)) {
        return refuse("Cannot save product images",
                      "Image color must match one of this product's active colors.");
    }
    Record payload{{"product_id", product_id_ ? Record(*product_id_) : Record()},
                   {"name", text::trim(name_.get())},
                   {"description", text::trim(description_.get())},
                   {"price", text::trim(price_.get())},
                   {"variants", variants}};
    // The id belongs to the exact payload. Pressing Save again without changes, after an error or
    // a failed photo upload, repeats the request under the same id, so it can be recognised as a
    // repeat. Any edit to the payload gets a new id, since it is a different request.
    if (!pending_payload_ || *pending_payload_ != payload) {
        pending_payload_ = payload;
        pending_id_ = uuid4_hex();
    }
    Record fields = payload;
    // The comparison above uses the payload with a null product_id. The request for a new product
    // leaves the member out altogether.
    if (!product_id_) fields.erase("product_id");
    Record saved;
    try {
        saved = page_.session().save_product_catalog(*pending_id_, fields);
    } catch (const std::exception& error) {
        return refuse("Cannot save product", error.what());
    }
    // close() may have run while the request was in progress. The window is then gone, so neither
    // photos nor page are touched.
    if (closed_) return;
    std::int64_t product = product_id_.value_or(0);
    if (saved.is_array() && !saved.empty()) {
        // The id in the reply is needed for a new product, which has none of its own. Without a
        // usable one, the id being edited stays in force.
        if (const std::int64_t id = whole_at(saved.front(), "product_id"); id != 0) product = id;
    }
    // On false the editor stays open, so the user can deal with the photos and press Save again.
    if (!photos_->save(product)) return;
    close();
    // The table is reloaded before the selection, so that a product created just now can be found
    // in it. close() has already run on_closed_ by this point.
    page_.refresh();
    page_.table().select_product(product);
    page_.selection_changed();
}

void ProductEditor::cancel() { close(); }

void ProductEditor::close() {
    if (closed_) return;
    // Set before anything else, so that a nested or repeated call returns at once and on_closed_
    // runs only once.
    closed_ = true;
    photos_->close_preview();
    if (window_.valid() && window_.exists()) {
        window_.grab_release();
        window_.destroy();
    }
    if (on_closed_) on_closed_();
}

}  // namespace quilvane::ui
