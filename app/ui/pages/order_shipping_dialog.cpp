// Shipping & delivery: the delivery person and the shipment's texts of one order.
#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/flat_button.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/order_dialogs.hpp"
#include "app/ui/pages/orders_tab.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

namespace mirror = components::mirror;

// Each pair is a record key and an untranslated caption, in the order of the form's rows. The key
// is used twice: edit_fulfillment reads the fulfillment's text by it, and the save sends the typed
// text back under it, so a changed key changes both what is shown and what is written.
constexpr std::pair<const char*, const char*> SHIPPING_FIELDS[] = {
    {"carrier_name", "Carrier"},
    {"tracking_number", "Tracking number"},
    {"tracking_url", "Tracking link"},
    {"estimated_delivery_on", "Estimated delivery (YYYY-MM-DD)"},
    {"notes", "Shipping notes"}};

// Gives nullopt for a missing key and for a value that is not a JSON integer, such as null, "7" or
// 7.5, so callers can treat "no person" and "no usable id" alike.
std::optional<std::int64_t> id_of(const Record& record, const char* key) {
    const Record* value = checked::find(record, key);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return value->get<std::int64_t>();
}

tk::Widget text_label(const tk::Widget& parent, std::string_view text) {
    return tk::Widget::create(
        parent, "label",
        {{"text", tr(text)}, {"font", font::body}, {"fg", color::text}, {"bg", color::surface}});
}

// The active delivery people, or none after telling the user why.
std::optional<Record> list_people(OrdersTab& page) {
    // The try covers the request and the check of its rows, so an exception from either ends in
    // the same message and an empty result.
    try {
        return checked::checked_list(page.session().list_delivery_agents(),
                                     {{.key = "id", .kind = checked::Kind::whole}}, "id");
    } catch (const std::exception& error) {
        page.boxes().show_error(tr("Shipping & delivery"), tr(error.what()), page.frame());
        return std::nullopt;
    }
}

// Rebuilds the choice from `agents`, choosing `wanted`, else the order's person, else none.
void show_people(ShippingDialog& dialog, const Record& agents, std::optional<std::int64_t> wanted) {
    // The entries and agent_ids run in parallel, and position 0 stands for nobody in both. With
    // people 7 and 9 the ids are {none, 7, 9}, so an order whose person is 9 chooses position 2.
    std::vector<std::string> entries{tr("No delivery person")};
    dialog.agent_ids = {std::nullopt};
    for (const Record& agent : agents) {
        // Isolated, so that in Arabic a name keeps its own order and the phone reads left
        // to right ("+20 122 333 4444", never "4444 333 122 20+").
        std::string entry = tk::isolate_data(order_text(agent, "name"));
        const std::string phone = order_text(agent, "phone");
        if (!phone.empty()) entry += " \u2014 " + tk::isolate_ltr(phone);
        entries.push_back(entry);
        // Pushed even when it is nullopt: skipping one would shift the later ids against their
        // entries, and chosen_agent would return the wrong person.
        dialog.agent_ids.push_back(id_of(agent, "id"));
    }
    tk::Combobox choice(dialog.choice);
    choice.values(entries);
    int chosen = 0;
    // The candidates come in order of preference, and the first one found ends the search. If 12
    // is wanted but not listed and the order has person 7 at position 1, position 1 is chosen;
    // with neither listed, chosen stays 0.
    for (const auto& candidate : {wanted, dialog.order_agent}) {
        if (!candidate || chosen != 0) continue;
        for (std::size_t i = 1; i < dialog.agent_ids.size(); ++i) {
            if (dialog.agent_ids[i] == candidate) chosen = static_cast<int>(i);
        }
    }
    choice.current(chosen);
}

// After adding or disabling: a list that cannot be read closes the dialog, so nothing is
// saved from a half-built form.
void refill(OrdersTab& page, ShippingDialog& dialog, std::optional<std::int64_t> wanted) {
    // list_people has already shown its message when it returns nothing, so closing needs no
    // message of its own.
    if (const std::optional<Record> agents = list_people(page)) {
        show_people(dialog, *agents, wanted);
    } else {
        dialog.close();
    }
}

// The chosen person's id by position: two people may show the same text.
std::optional<std::int64_t> chosen_agent(const ShippingDialog& dialog) {
    // Tk answers -1 when the combobox has no current entry, and 0 is the "No delivery person"
    // entry; both mean nobody. The upper bound guards the index into agent_ids.
    const int index = tk::Combobox(dialog.choice).current();
    if (index <= 0 || index >= static_cast<int>(dialog.agent_ids.size())) return std::nullopt;
    return dialog.agent_ids[index];
}

// Opens a small window above the shipping dialog, saves the typed person through the session and
// rebuilds the dialog's choice with that person chosen. Its widgets are kept in the
// ShippingDialog, where the Save command finds them again.
void open_add_person(OrdersTab& page, const std::shared_ptr<ShippingDialog>& dialog) {
    tk::Widget window = tk::Widget::create(dialog->window, "toplevel", {{"bg", color::surface}});
    window.title(tr("Add delivery person"));
    window.transient(dialog->window);
    window.resizable(false, false);
    dialog->person_window = window;
    // The closing callback holds its own copy of the window handle and asks whether the window
    // still exists, since a successful save destroys it as well.
    components::close_on_escape(
        window,
        [window]() mutable {
            if (window.exists()) window.destroy();
        },
        page.context().message_boxes);
    tk::Widget body = tk::Widget::create(window, "frame", {{"bg", color::surface}});
    body.pack({{"fill", "both"}, {"expand", 1}, {"padx", 20}, {"pady", 18}});
    // The dialog outlives this window and can open it again. Without clearing, the entries of the
    // earlier opening would stay at positions 0 to 2, where the Save command reads.
    dialog->person_fields.clear();
    int row = 0;
    // The order is part of the contract with the Save command, which reads position 0 as the name,
    // 1 as the phone and 2 as the e-mail.
    for (const char* name : {"Name", "Phone", "Email"}) {
        text_label(body, name)
            .grid({{"row", row},
                   {"column", mirror::column(0, 2)},
                   {"sticky", mirror::anchor()},
                   {"padx", 6},
                   {"pady", 5}});
        // A phone and an e-mail are typed and read left to right in both languages.
        const bool technical = std::string_view(name) != "Name";
        components::TextEntry entry = components::text_entry(
            body, std::nullopt,
            {{"width", 34}, {"textkind", technical ? "technical" : "interface"}});
        entry.widget().grid(
            {{"row", row}, {"column", mirror::column(1, 2)}, {"sticky", "ew"}, {"pady", 5}});
        dialog->person_fields.push_back(entry);
        ++row;
    }
    // The command takes a weak pointer so that a button inside the dialog does not keep the
    // dialog's data alive; once that is gone, lock() gives null and the command does nothing.
    const std::weak_ptr<ShippingDialog> weak = dialog;
    dialog->person_save = tk::Widget::create(
        body, "button",
        {{"text", tr("Save")},
         {"bg", color::primary},
         {"fg", "#FFFFFF"},
         {"relief", "flat"},
         {"cursor", "hand2"},
         {"font", font::body_semibold},
         {"padx", 14},
         {"pady", 6},
         {"command", tk::Value([&page, weak] {
              auto d = weak.lock();
              if (!d || !d->person_window.exists()) return;
              // A field may come with its own input object or as a plain Tk entry; the text has to
              // be read from the one in use.
              auto read = [&](int i) {
                  const components::TextEntry& f = d->person_fields[i];
                  return f.input ? f.input->get() : tk::Entry(f.entry).get();
              };
              Record created;
              try {
                  created = page.session().create_delivery_agent(
                      Record{{"name", read(0)}, {"phone", read(1)}, {"email", read(2)}});
              } catch (const std::exception& error) {
                  // On failure the window stays open with the typed texts, so the user can correct
                  // them and press Save again.
                  page.boxes().show_error(tr("Cannot add delivery person"), error.what(),
                                          d->person_window);
                  return;
              }
              d->person_window.destroy();
              // The id from the reply makes the new person the chosen one at once. A reply without
              // a whole id passes nullopt, and the choice falls back to the order's own person.
              refill(page, *d, id_of(created, "id"));
          })}});
    dialog->person_save.grid({{"row", row},
                              {"column", mirror::column(1, 2)},
                              {"sticky", is_rtl() ? "w" : "e"},
                              {"pady", tk::Value(std::vector<std::string>{"10", "0"})}});
    // While the grab holds, pointer events do not reach the dialog below, so its buttons cannot be
    // clicked until this window is gone.
    window.grab_set();
}

}  // namespace

// Needs a current order and a readable list of people before it opens anything. It then builds the
// form from the order's fulfillment record, keeps the entries in the shared ShippingDialog for the
// button commands, and fills the choice of people last.
void OrdersTab::edit_fulfillment() {
    const std::optional<Record> order = require_order();
    if (!order) return;
    const std::optional<Record> agents = list_people(*this);
    if (!agents) return;  // nothing opens
    auto dialog = std::make_shared<ShippingDialog>();
    // Kept in the dialog, so the save goes to the order the form was opened for, whatever is
    // selected in the list by then.
    dialog->order_id = checked::whole(*order, "id");
    // checked_order accepts a fulfillment that is null or absent; an empty object lets the form be
    // built the same way, with no person set.
    const Record fulfillment = checked::object_or_empty(*order, "fulfillment");
    dialog->order_agent = id_of(fulfillment, "delivery_agent_id");
    order_dialogs::open(*this, dialog, "Shipping & delivery", 24, 22);
    dialog->window.resizable(false, false);
    tk::Widget body = dialog->body;
    const std::string side = mirror::anchor();
    auto col = [](int c) { return mirror::column(c, 3); };
    order_dialogs::heading(body, dialog->order_id)
        .grid({{"row", 0},
               {"column", 0},
               {"columnspan", 3},
               {"sticky", side},
               {"pady", tk::Value(std::vector<std::string>{"0", "10"})}});
    text_label(body, "Delivery person")
        .grid({{"row", 1}, {"column", col(0)}, {"sticky", side}, {"padx", 6}});
    dialog->choice =
        tk::Widget::create(body, "ttk::combobox", {{"state", "readonly"}, {"width", 34}});
    dialog->choice.grid({{"row", 1}, {"column", col(1)}, {"sticky", "ew"}, {"pady", 5}});
    tk::Widget buttons = tk::Widget::create(body, "frame", {{"bg", color::surface}});
    buttons.grid({{"row", 1}, {"column", col(2)}, {"sticky", side}, {"padx", 6}});
    const std::weak_ptr<ShippingDialog> weak = dialog;
    dialog->add_person = components::flat_button(
        buttons, tr("Add person"),
        [this, weak] {
            if (auto d = weak.lock()) open_add_person(*this, d);
        },
        components::FlatLook{color::surface_alt, color::primary, color::primary_soft,
                             color::primary, font::small_semibold},
        {{"padx", 8}, {"pady", 4}});
    dialog->add_person.pack({{"side", mirror::start_side()}});
    dialog->disable = components::flat_button(
        buttons, tr("Disable"),
        [this, weak] {
            auto d = weak.lock();
            if (!d) return;
            // Read before the question is asked, so the answer applies to the person named by the
            // choice at that moment. With nobody chosen the button does nothing.
            const std::optional<std::int64_t> agent = chosen_agent(*d);
            if (!agent) return;
            if (!boxes().ask_yes_no(tr("Disable delivery person"),
                                    tr("Hide the selected delivery person from new assignments?"),
                                    d->window)) {
                return;
            }
            try {
                session().set_delivery_agent_active(*agent, false);
            } catch (const std::exception& error) {
                boxes().show_error(tr("Cannot update delivery person"), error.what(), d->window);
                return;
            }
            // Nobody is wanted after disabling, so the choice returns to the order's person if
            // still listed, else to the first entry.
            refill(*this, *d, std::nullopt);
        },
        components::FlatLook{color::danger_soft, color::danger, color::danger_soft, color::danger,
                             font::small_semibold},
        {{"padx", 8}, {"pady", 4}});
    dialog->disable.pack({{"side", mirror::start_side()}, {"padx", 4}});
    int row = 2;
    for (const auto& [key, caption] : SHIPPING_FIELDS) {
        text_label(body, caption)
            .grid({{"row", row}, {"column", col(0)}, {"sticky", side}, {"padx", 6}});
        components::TextEntry entry = components::text_entry(body, std::nullopt, {{"width", 42}});
        if (entry.input) {
            entry.input->set(order_text(fulfillment, key));
        } else {
            tk::Entry(entry.entry).set(order_text(fulfillment, key));
        }
        // A grid span counts from its leftmost column. Reading left to right, the caption is in
        // column 0 and the field covers 1 and 2; right to left, the field covers 0 and 1 and the
        // caption is in 2. Hence the start column is written out here.
        entry.widget().grid({{"row", row},
                             {"column", is_rtl() ? 0 : 1},
                             {"columnspan", 2},
                             {"sticky", "ew"},
                             {"pady", 5}});
        dialog->fields.emplace_back(key, entry);
        ++row;
    }
    dialog->save = order_dialogs::primary_plain(body, "Save shipping details", [this, weak] {
        auto d = weak.lock();
        if (!d) return;
        // The record carries the whole form: nobody chosen goes out as an explicit null and an
        // emptied text as an empty string, so both can replace an earlier value. Each press of the
        // button makes a new request_id.
        Record fields{{"request_id", uuid4_hex()}};
        const std::optional<std::int64_t> agent = chosen_agent(*d);
        fields["delivery_agent_id"] = agent ? Record(*agent) : Record(nullptr);
        for (const auto& [key, entry] : d->fields) {
            fields[key] = entry.input ? entry.input->get() : tk::Entry(entry.entry).get();
        }
        try {
            session().update_order_fulfillment(d->order_id, fields);
        } catch (const std::exception& error) {
            boxes().show_error(tr("Cannot save shipping details"), error.what(), d->window);
            // The dialog stays open after a failure, with everything the user typed.
            return;
        }
        // The id is taken before the dialog closes and handed to refresh, which reloads the list
        // and selects the saved order again.
        const std::int64_t id = d->order_id;
        d->close();
        refresh(id);
    });
    dialog->save.grid({{"row", row},
                       {"column", col(2)},
                       {"sticky", is_rtl() ? "w" : "e"},
                       {"pady", tk::Value(std::vector<std::string>{"14", "0"})}});
    // Needs the combobox and order_agent to be set already. Nobody is wanted yet, so the order's
    // current person is chosen.
    show_people(*dialog, *agents, std::nullopt);
}

}  // namespace quilvane::ui
