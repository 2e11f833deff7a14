// The Sales Sources page's changes: the add and mapping dialogs, removing a mapping and
// switching a source on or off.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/sales_sources_tab.hpp"

namespace quilvane::ui::pages {

namespace {

// Tk reads a two-element list given to pady or padx as the space before and after the widget, so
// pair(14, 5) leaves 14 px above and 5 px below.
tk::Value pair(int first, int second) {
    return tk::Value(std::vector<std::string>{std::to_string(first), std::to_string(second)});
}

// Packs the caption over the field that follows it. The first caption starts flush with the body's
// top; later ones get 14 px above, so that each stands nearer to its own field than to the one
// before.
tk::Widget caption(const tk::Widget& parent, std::string_view text, bool first) {
    tk::Widget label = components::field_label(parent, text);
    label.configure("anchor", components::mirror::anchor());
    label.pack({{"fill", "x"}, {"pady", pair(first ? 0 : 14, 5)}});
    return label;
}

// The first entry is chosen at once, so a list with entries starts at position 0. With no entries
// nothing is chosen and current() gives -1, which the submit code has to expect.
tk::Combobox choice(const tk::Widget& parent, const std::vector<std::string>& shown) {
    tk::Combobox list(tk::Widget::create(
        parent, "ttk::combobox",
        {{"state", "readonly"}, {"font", font::body}, {"justify", components::mirror::justify()}}));
    list.values(shown);
    if (!shown.empty()) list.current(0);
    list.pack({{"fill", "x"}});
    return list;
}

}  // namespace

// Builds the frame that both dialogs share. The caller then fills the body, packs its action
// button into the footer and calls finish_modal, in that order; Cancel is created here but stays
// unpacked until then.
SalesSourcesTab::Modal SalesSourcesTab::modal(const std::string& title, const std::string& subtitle,
                                              const std::string& geometry) {
    Modal m;
    m.window = tk::Widget::create(frame_.toplevel(), "toplevel", {{"bg", color::app_bg}});
    m.window.title(tr(title));
    m.window.geometry(geometry);
    // The numbers are kept for finish_modal: "560x500" gives width 560 and height 500. A geometry
    // of another form would leave them at 0.
    std::sscanf(geometry.c_str(), "%dx%d", &m.width, &m.height);
    m.window.transient(frame_.toplevel());
    const std::string& surface = color::surface;
    components::SurfaceCard card(m.window);
    card.pack({{"fill", "both"}, {"expand", 1}, {"padx", 22}, {"pady", 22}});
    tk::Widget header = tk::Widget::create(card, "frame", {{"bg", surface}});
    header.pack({{"side", "top"}, {"fill", "x"}, {"padx", 22}, {"pady", 18}});
    tk::Widget::create(header, "label",
                       {{"text", tr(title)},
                        {"font", tk::FontToken{"Segoe UI Semibold", 17}},
                        {"fg", color::text},
                        {"bg", surface},
                        {"anchor", components::mirror::anchor()}})
        .pack({{"fill", "x"}});
    tk::Widget::create(header, "label",
                       {{"text", tr(subtitle)},
                        {"font", font::small},
                        {"fg", color::muted},
                        {"bg", surface},
                        {"anchor", components::mirror::anchor()}})
        .pack({{"fill", "x"}, {"pady", pair(4, 0)}});
    tk::Widget::create(card, "frame", {{"bg", color::border}, {"height", 1}})
        .pack({{"side", "top"}, {"fill", "x"}});
    // The footer is packed before the body because pack hands out space in packing order: a body
    // that wants more than there is loses height itself and does not push the buttons out.
    m.footer = tk::Widget::create(card, "frame", {{"bg", surface}});
    m.footer.pack({{"side", "bottom"}, {"fill", "x"}, {"padx", 22}, {"pady", 16}});
    m.body = tk::Widget::create(card, "frame", {{"bg", surface}});
    m.body.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}, {"padx", 22}, {"pady", 16}});
    // The closure holds its own copy of the window handle and not the page, so it does not depend
    // on the page being alive. The exists() check covers a window that has already been closed
    // another way.
    tk::Widget window = m.window;
    const auto cancel = [window]() mutable {
        if (window.exists()) window.destroy();
    };
    m.cancel = components::secondary_button(m.footer, "Cancel", cancel);
    components::close_on_escape(m.window, cancel, boxes_);
    try {
        m.window.grab_set();
    } catch (const tk::TclError&) {
        // Not yet viewable: the dialog still works, only without the grab.
    }
    return m;
}

// Call this last, when the body is filled and the action button packed. Packing order decides
// which button is outermost, and the height measured below counts just the widgets that are there
// by then.
void SalesSourcesTab::finish_modal(Modal m) {
    // The action stays outermost, Cancel 8 px before it.
    m.cancel.pack({{"side", components::mirror::end_side()}, {"padx", pair(8, 8)}});
    // Fonts may need more room than the window's size: never cut the last field off.
    m.window.update_idletasks();
    // The window grows in height but does not shrink, and its width stays. Opened at 560x500 with
    // content that asks for 540, it becomes 560x540; with content that asks for 430 it stays as it
    // was.
    const int wanted = m.window.reqheight();
    if (wanted > m.height)
        m.window.geometry(std::to_string(m.width) + "x" + std::to_string(wanted));
}

// Destroys whichever dialog is open and forgets both. Cancel destroys the window but leaves the
// optional filled, so a window may be gone already while its record is still here. References into
// add_dialog_ or mapping_dialog_ are dead after this call.
void SalesSourcesTab::close_dialogs() {
    for (tk::Widget window : {add_dialog_ ? add_dialog_->window : tk::Widget(),
                              mapping_dialog_ ? mapping_dialog_->window : tk::Widget()}) {
        if (window.valid() && window.exists()) window.destroy();
    }
    add_dialog_.reset();
    mapping_dialog_.reset();
}

// Opens the add dialog for the accounts that were active at the last load. Without one there is
// nothing to register a source on, so a message takes the dialog's place.
void SalesSourcesTab::open_add_source() {
    Record choosable = Record::array();
    for (const Record& account : accounts_) {
        if (checked::is_true(checked::member_or_null(account, "active"))) {
            choosable.push_back(account);
        }
    }
    if (choosable.empty()) {
        boxes().show_info(tr("No connected accounts"),
                          tr("Connect a channel account before registering a sales source."),
                          frame_);
        return;
    }
    // Both openers close what is open first, so at most one dialog, of either kind, is held at a
    // time.
    close_dialogs();
    Modal m = modal("Add sales source", "Register the exact external ID supplied by the channel.",
                    "560x500");
    AddDialog dialog;
    dialog.window = m.window;
    // The dialog keeps its own copy of the accounts, in the order of the labels below. The submit
    // finds the account by position, so two accounts with equal labels stay distinct and a reload
    // meanwhile does not shift them.
    dialog.accounts = choosable;
    std::vector<std::string> shown;
    for (const Record& account : choosable) {
        // An account without a display name is shown with the words "Channel account" after its
        // channel, so that no label ends at the dot.
        const std::string name = loose::to_text(checked::member_or_null(account, "display_name"));
        shown.push_back(channel_label(loose::to_text(checked::member_or_null(account, "channel"))) +
                        " \u00B7 " + (name.empty() ? tr("Channel account") : name));
    }
    caption(m.body, "Channel account", true);
    dialog.account = choice(m.body, shown);
    caption(m.body, "Source type", false);
    std::vector<std::string> types;
    // Only the shown text is translated. The order stays that of SALES_SOURCE_TYPES, which lets
    // the submit turn the position back into the untranslated type.
    for (const std::string& type : SALES_SOURCE_TYPES) types.push_back(tr(type));
    dialog.type = choice(m.body, types);
    caption(m.body, "External source ID", false);
    dialog.external_entry =
        components::text_entry(m.body, dialog.external_id, {{"textkind", "technical"}});
    dialog.external_entry.widget().pack({{"fill", "x"}, {"ipady", 4}});
    caption(m.body, "Display name", false);
    dialog.display_entry = components::text_entry(m.body, dialog.display_name);
    dialog.display_entry.widget().pack({{"fill", "x"}, {"ipady", 4}});
    tk::Widget::create(m.body, "label",
                       {{"text", tr("Keep the external ID exactly as provided. Facebook post IDs "
                                    "are not shortened or reformatted.")},
                        {"font", font::small},
                        {"fg", color::subtle},
                        {"bg", color::surface},
                        {"wraplength", 470},
                        {"anchor", components::mirror::anchor()},
                        {"justify", components::mirror::justify()}})
        .pack({{"fill", "x"}, {"pady", pair(14, 0)}});
    // The button holds a weak handle, so a press that arrives after the page has gone finds
    // nothing to lock and does nothing.
    auto weak = weak_.handle();
    dialog.submit = components::primary_button(m.footer, "Add source", [weak] {
        if (auto self = weak.lock()) self->submit_add_source();
    });
    // Packed before finish_modal adds Cancel on the same side, which puts this button at the outer
    // edge.
    dialog.submit.pack({{"side", components::mirror::end_side()}});
    finish_modal(m);
    // The dialog is stored once it is complete. submit_add_source reads its inputs from
    // add_dialog_, so a press does nothing until this line has run.
    add_dialog_ = std::move(dialog);
}

// Registers the source from the dialog's inputs. A failure leaves the dialog open with what was
// typed, ready for another try; success closes it and reloads the page with the new source
// selected.
void SalesSourcesTab::submit_add_source() {
    if (!add_dialog_ || !add_dialog_->window.exists()) return;
    AddDialog& dialog = *add_dialog_;
    const int position = dialog.account.current();
    // The position is -1 when no account is chosen; the upper bound keeps the index inside the
    // copied accounts.
    if (position < 0 || position >= static_cast<int>(dialog.accounts.size())) return;
    const Record account_ref = checked::member_or_null(dialog.accounts[position], "account_ref");
    // With no type chosen, -1 becomes 0 and the first type is taken. The list was filled from
    // SALES_SOURCE_TYPES in the same order, so position 1 is its second entry, sent in small
    // letters.
    const int type_position = std::max(0, dialog.type.current());
    const std::string type = text::lower(SALES_SOURCE_TYPES.at(type_position));
    const std::string external = dialog.external_id.get();
    const std::string display = dialog.display_name.get();
    // The key names the action and every value sent. Pressing again with the same inputs finds the
    // same request id, while a change to any field makes another key and so another request.
    const Record key = Record::array({"register", account_ref, external, type, display});
    Record fields = {{"account_ref", account_ref},
                     {"external_source_id", external},
                     {"source_type", type},
                     {"display_name", display},
                     {"request_id", request_id(key)}};
    Record answer;
    try {
        answer = context_->register_sales_source(fields);
    } catch (const std::exception& error) {
        // The window is checked again before it serves as the message's parent.
        if (add_dialog_ && add_dialog_->window.exists()) {
            boxes().show_error(tr("Cannot add source"), error.what(), add_dialog_->window);
        }
        return;
    }
    // The id is given up only after success. Dropping it on a failure would turn the retry into a
    // new request.
    drop_request(key);
    // From here on `dialog` refers to a destroyed object; what follows reads the answer alone.
    close_dialogs();
    // An answer without a whole-number source_id is no failure, since the source has been
    // registered: the reload then runs without a source to select.
    const Record& id =
        checked::member_or_null(checked::member_or_null(answer, "source"), "source_id");
    refresh(
        id.is_number_integer() ? std::optional<std::int64_t>(id.get<std::int64_t>()) : std::nullopt,
        true);
}

// Opens the list of products with the selected source's mappings ticked. Without a selected source
// it does nothing.
void SalesSourcesTab::open_mapping_editor() {
    if (!current_source_id_) return;
    close_dialogs();
    Modal m = modal("Manage product mappings",
                    "Choose every product this source is allowed to sell.", "600x650");
    MappingDialog dialog;
    dialog.window = m.window;
    // The source is fixed when the dialog opens, so the save goes to this one even if the page's
    // selection changes before it.
    dialog.source_id = *current_source_id_;
    // The ids mapped now, gathered once so that each product's tick below is a lookup and not a
    // search through the rows.
    std::set<std::int64_t> mapped;
    for (const Record& product : mapping_rows_) {
        const Record& id = checked::member_or_null(product, "product_id");
        if (id.is_number_integer()) mapped.insert(id.get<std::int64_t>());
    }
    std::vector<components::CheckListItem> items;
    items.reserve(products_.size());
    for (const Record& product : products_) {
        const Record& id = checked::member_or_null(product, "product_id");
        // A product without a whole-number id could not be named in the save, so it gets no row.
        if (!id.is_number_integer()) continue;
        components::CheckListItem item{
            .id = id.get<std::int64_t>(),
            .name = loose::to_text(checked::member_or_null(product, "name"))};
        const Record& options = checked::member_or_null(product, "context");
        if (options.is_array()) {
            // A row shows at most three details: a product with five options lists its first
            // three.
            for (std::size_t i = 0; i < options.size() && i < 3; ++i) {
                item.details.push_back(loose::to_text(options[i]));
            }
        }
        // With products 4 and 9 mapped, rows 4 and 9 start ticked and the others clear.
        item.on = mapped.count(item.id) != 0;
        items.push_back(std::move(item));
    }
    if (products_.empty()) {
        tk::Widget::create(m.body, "label",
                           {{"text", tr("No active products are available.")},
                            {"font", font::body},
                            {"fg", color::muted},
                            {"bg", color::surface}})
            .pack({{"pady", 20}});
    } else {
        // Only the rows in view are widgets, however many products the store has.
        dialog.list = components::CheckList(m.body, std::move(items));
        dialog.list.pack({{"fill", "both"}, {"expand", 1}});
    }
    auto weak = weak_.handle();
    dialog.submit = components::primary_button(m.footer, "Save mappings", [weak] {
        if (auto self = weak.lock()) self->submit_mappings();
    });
    dialog.submit.pack({{"side", components::mirror::end_side()}});
    finish_modal(m);
    mapping_dialog_ = std::move(dialog);
}

// Sends the ticked products as the source's whole set of mappings, not as a difference: a product
// whose tick was taken away is dropped by being absent.
void SalesSourcesTab::submit_mappings() {
    if (!mapping_dialog_ || !mapping_dialog_->window.exists()) return;
    MappingDialog& dialog = *mapping_dialog_;
    // Without products no list was made, and the choice is then empty.
    const std::vector<std::int64_t> chosen =
        dialog.list.valid() ? dialog.list.ticked() : std::vector<std::int64_t>{};
    // The key uses the ids in ascending order, so the same set gives the same request id however
    // it was ticked: for source 7, both 9, 4 and 4, 9 give ["replace", 7, 4, 9]. The call itself
    // gets the ids in the list's own order.
    std::vector<std::int64_t> ascending = chosen;
    std::sort(ascending.begin(), ascending.end());
    Record key = Record::array({"replace", dialog.source_id});
    for (std::int64_t id : ascending) key.push_back(id);
    Record ids = Record::array();
    for (std::int64_t id : chosen) ids.push_back(id);
    // Copied out because close_dialogs destroys the dialog before the reload needs the id.
    const std::int64_t source_id = dialog.source_id;
    try {
        context_->replace_sales_source_products(source_id, ids, request_id(key));
    } catch (const std::exception& error) {
        if (mapping_dialog_ && mapping_dialog_->window.exists()) {
            boxes().show_error(tr("Cannot save mappings"), error.what(), mapping_dialog_->window);
        }
        return;
    }
    drop_request(key);
    close_dialogs();
    refresh(source_id, true);
}

// Removes one product from the selected source after a question. The source id is copied before
// the question opens, so the removal applies to the source that was selected when it was asked.
void SalesSourcesTab::remove_mapping(std::int64_t product_id) {
    if (!current_source_id_) return;
    const std::int64_t source_id = *current_source_id_;
    if (!boxes().ask_yes_no(tr("Remove mapping"), tr("Remove this product from the source?"),
                            frame_)) {
        return;
    }
    // Source and product are both in the key, so a failed removal of one product does not lend its
    // request id to another.
    const Record key = Record::array({"remove", source_id, product_id});
    try {
        context_->remove_sales_source_product(source_id, product_id, request_id(key));
    } catch (const std::exception& error) {
        boxes().show_error(tr("Cannot remove mapping"), error.what(), frame_);
        return;
    }
    drop_request(key);
    refresh(source_id, true);
}

// Switches the selected source to the opposite of its loaded state. It needs the loaded row to
// know that state, and does nothing when the row is not there.
void SalesSourcesTab::toggle_active() {
    if (!current_source_id_) return;
    const std::int64_t source_id = *current_source_id_;
    const Record* row = loaded_row(source_id);
    if (!row) return;
    const Record& active = checked::member_or_null(*row, "active");
    // A missing or null "active" counts as off, so the switch then turns the source on. The target
    // is settled before the question; `row` and `active` are not read after it.
    const bool target = !(checked::is_true(active));
    // Only switching off asks first, because it stops sales; switching on goes straight to the
    // call.
    if (!target &&
        !boxes().ask_yes_no(
            tr("Deactivate source"),
            tr("Deactivate this source? Dezev Aded will stop selling from its context."), frame_)) {
        return;
    }
    // The target is part of the key, so a failed switch off and a later switch on are two requests
    // with ids of their own.
    const Record key = Record::array({"active", source_id, target});
    try {
        context_->set_sales_source_active(source_id, target, request_id(key));
    } catch (const std::exception& error) {
        boxes().show_error(tr("Cannot update source"), error.what(), frame_);
        return;
    }
    drop_request(key);
    refresh(source_id, true);
}

}  // namespace quilvane::ui::pages
