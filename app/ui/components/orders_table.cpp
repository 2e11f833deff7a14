#include "app/ui/components/orders_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/ui/components/table_keys.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/store_datetime.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui::components {

namespace {

constexpr const char* kStateKey = "orders_table";
constexpr const char* kStatusColumn = "status";
// The list's own border, in pixels, inside its window.
constexpr int kTreeBorder = 2;
constexpr const char* kEllipsis = "\u2026";
// A named font for the labels and their measuring: a font given by its description is
// looked up anew (through fontconfig) whenever the last widget using it goes, and every
// fill replaces all labels.
constexpr const char* kLabelFont = "QuilvaneOrderStatus";
// Past this many remembered fits (widths change while a window is dragged) start over.
constexpr std::size_t kFitCacheLimit = 512;
// Code points a label holds before its first fit.
constexpr std::size_t kUnfittedMost = 256;

// The id's decimal text, or "" for a value that is not an id.
std::string key_of(const Record& id) {
    if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
    if (id.is_number_float()) {
        const double v = id.get<double>();
        if (std::isfinite(v) && v == std::trunc(v)) return fmt::format("{:.0f}", v);
        return "";
    }
    if (id.is_string()) return text::trim(id.get<std::string>());
    return "";
}

// The status column's width that shows every status label of the interface's language
// whole in `font`, its margins included: a status is read, not guessed from its start.
int widest_status_label(const std::string& font) {
    static constexpr std::string_view kStatuses[] = {
        "PENDING",       "CONFIRMED", "PREPARING",
        "READY_TO_SHIP", "SHIPPED",   "DELIVERED_PENDING_COLLECTION",
        "COMPLETED",     "CANCELLED", "RETURNED"};
    int widest = 0;
    for (std::string_view code : kStatuses) {
        const std::string shown = tk::display_text(compact_status(code), tk::display_direction());
        widest = std::max(widest, tk::font_measure(font, shown));
    }
    return widest + 10 + 2 * 2;
}

// A total the table can show: a figure as record_fields reads one, anything else as 0.
double number_of(const Record& value) { return checked::number_in(value).value_or(0.0); }

// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view head_of(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return s.substr(0, i);
}

}  // namespace

std::string order_status_color(std::string_view status) {
    const std::string code = text::upper(text::trim(status));
    for (const auto& [name, color] : ORDER_STATUS_COLORS) {
        if (name == code) return std::string(color);
    }
    return color::muted;
}

struct OrdersTable::State {
    struct Label {
        tk::Widget widget;
        std::string full;
        std::string shown;
        std::string background;
        std::string foreground;
        bool placed = false;
        int x = 0, y = 0, width = 0, height = 0;
    };

    tk::Treeview tree;
    tk::Scrollbar scrollbar;
    tk::Callback on_select;
    std::vector<std::string> keys;  // row order
    std::unordered_map<std::string, Label> labels;
    std::unordered_map<std::string, std::string> row_of_label;  // label path -> row key
    std::vector<Label> spare;  // released labels, remembering what they show
    std::string font;          // the measuring font, body_semibold
    std::map<std::pair<std::string, int>, std::string> fits;
    tk::Timer pass;

    int measure(const std::string& logical) const {
        return tk::font_measure(font, tk::display_text(logical, tk::display_direction()));
    }
    const std::string& fit(const std::string& full, int width) {
        // The fit depends only on the code points a column of `width` can show and on
        // whether more follow: the cache keeps that much, not the whole text.
        auto key = std::make_pair(
            std::string(head_of(full, static_cast<std::size_t>(std::max(width, 0)) + 2)), width);
        auto it = fits.find(key);
        if (it != fits.end()) return it->second;
        if (fits.size() >= kFitCacheLimit) fits.clear();
        std::string shown = fit_with_ellipsis(key.first, width,
                                              [this](const std::string& t) { return measure(t); });
        return fits.emplace(std::move(key), std::move(shown)).first->second;
    }

    // Takes every label off its row; they wait hidden in `spare` for the next fill, since
    // making a label with its own font costs Tk far more than configuring one.
    void release_labels() {
        for (auto& [key, label] : labels) {
            if (!label.widget.exists()) continue;
            if (label.placed) label.widget.place_forget();
            label.placed = false;
            spare.push_back(std::move(label));
        }
        labels.clear();
        keys.clear();
        row_of_label.clear();
    }
    void destroy_spare() {
        for (Label& l : spare) {
            if (l.widget.exists()) l.widget.destroy();
        }
        spare.clear();
    }

    static tk::Widget make_label(const std::shared_ptr<State>& st);

    static void request_pass(const std::shared_ptr<State>& st) {
        if (!st->tree.exists() || st->pass.pending()) return;
        std::weak_ptr<State> weak = st;
        st->pass = tk::after_idle([weak] {
            if (auto s = weak.lock()) s->run_pass();
        });
    }

    void run_pass();
    void place_label(Label& label, const std::vector<std::string>& box, bool selected);
};

void OrdersTable::State::place_label(Label& label, const std::vector<std::string>& box,
                                     bool selected) {
    const int x = std::atoi(box[0].c_str());
    const int y = std::atoi(box[1].c_str());
    const int w = std::atoi(box[2].c_str());
    const int h = std::atoi(box[3].c_str());
    const std::string& shown = fit(label.full, std::max(1, w - 10));
    if (shown != label.shown) {
        label.widget.configure("text", shown);
        label.shown = shown;
    }
    const std::string& background = COLORS.at(selected ? "selected" : "surface");
    if (background != label.background) {
        label.widget.configure("background", background);
        label.background = background;
    }
    const int px = x + 1, py = y + 1, pw = std::max(1, w - 2), ph = std::max(1, h - 2);
    if (!label.placed || px != label.x || py != label.y || pw != label.width ||
        ph != label.height) {
        label.widget.place({{"x", px}, {"y", py}, {"width", pw}, {"height", ph}});
        label.placed = true;
        label.x = px, label.y = py, label.width = pw, label.height = ph;
    }
    label.widget.lift();
}

void OrdersTable::State::run_pass() {
    if (!tree.exists()) return;
    try {
        const std::vector<std::string> selection = tree.selection();
        const std::set<std::string> selected(selection.begin(), selection.end());
        // Rows well outside the visible fraction of the list have no cell on screen: only
        // those near it are asked for their cell (one call per row adds up at 500 rows).
        const std::vector<std::string> view = tk::interp().split_list(tree.call({"yview"}));
        const double n = static_cast<double>(keys.size());
        // A row cut by the list's lower edge shows no label: a label would cover the border.
        const int bottom = tree.height() - kTreeBorder;
        std::size_t first = 0, last = keys.size();
        if (view.size() == 2) {
            const double top = std::floor(std::atof(view[0].c_str()) * n) - 1;
            const double bottom = std::ceil(std::atof(view[1].c_str()) * n) + 1;
            first = static_cast<std::size_t>(std::clamp(top, 0.0, n));
            last = static_cast<std::size_t>(std::clamp(bottom, 0.0, n));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string& key = keys[i];
            Label& label = labels.at(key);
            std::vector<std::string> parts;
            if (i >= first && i < last) {
                const std::string box = tree.call({"bbox", key, kStatusColumn});
                if (!box.empty()) parts = tk::interp().split_list(box);
            }
            if (parts.size() == 4 &&
                std::atoi(parts[1].c_str()) + std::atoi(parts[3].c_str()) > bottom) {
                parts.clear();
            }
            if (parts.size() != 4) {
                if (label.placed) {
                    label.widget.place_forget();
                    label.placed = false;
                }
                continue;
            }
            place_label(label, parts, selected.count(key) > 0);
        }
    } catch (const tk::TclError&) {
        // The table or a label went away meanwhile (the page closed): nothing to lay out.
        if (tree.exists()) {
            bool all_there = true;
            for (const auto& [key, label] : labels) all_there = all_there && label.widget.exists();
            if (all_there) throw;
        }
    }
}

tk::Widget OrdersTable::State::make_label(const std::shared_ptr<State>& st) {
    tk::Widget w = tk::Widget::create(
        st->tree, "label",
        {{"font", st->font}, {"anchor", "center"}, {"borderwidth", 0}, {"highlightthickness", 0}});
    // Stays centred when the Arabic re-alignment walks the page.
    w.set_marker("_preserve_alignment", true);
    std::weak_ptr<State> weak = st;
    w.bind("<Button-1>", [weak](tk::Event& e) {
        auto s = weak.lock();
        if (!s || !s->tree.exists()) return;
        auto it = s->row_of_label.find(e.widget);
        if (it == s->row_of_label.end() || !s->tree.exists_item(it->second)) return;
        const std::string key = it->second;
        s->tree.selection_set({key});
        s->tree.focus_item(key);
        s->tree.focus_set();
    });
    // The wheel over a label would miss the tree underneath.
    for (const auto& [sequence, units] :
         {std::pair<const char*, int>{"<Button-4>", -1}, {"<Button-5>", 1}}) {
        const int step = units;
        w.bind(sequence, [weak, step](tk::Event&) {
            auto s = weak.lock();
            if (s && s->tree.exists()) s->tree.call({"yview", "scroll", step, "units"});
        });
    }
    w.bind("<MouseWheel>", [weak](tk::Event& e) {
        auto s = weak.lock();
        if (s && s->tree.exists() && e.delta != 0) {
            s->tree.call({"yview", "scroll", e.delta > 0 ? -1 : 1, "units"});
        }
    });
    return w;
}

OrdersTable::OrdersTable(const tk::Widget& parent, tk::Callback on_select)
    : state_(std::make_shared<State>()) {
    static_cast<tk::Widget&>(*this) = tk::Widget::create(parent, "ttk::frame");
    keep(kStateKey, state_);
    State& st = *state_;
    st.on_select = std::move(on_select);
    tk::named_font(kLabelFont, font::body_semibold);
    st.font = kLabelFont;

    std::vector<std::string> columns;
    for (const Column& c : COLUMN_LAYOUT) columns.emplace_back(c.key);
    st.tree = tk::Treeview(tk::Widget::create(*this, "ttk::treeview",
                                              {{"columns", columns},
                                               {"show", "headings"},
                                               {"selectmode", "browse"},
                                               {"style", "Modern.Treeview"}}));
    // The status column widens to its longest label and the creation time, which has room
    // to spare, gives that width back. A list narrower than its columns takes the rest from
    // the customer's name, so the smallest window cuts no column at the list's edge.
    static_assert(COLUMN_LAYOUT[3].key == std::string_view(kStatusColumn));
    const int status_extra = std::max(0, widest_status_label(kLabelFont) - COLUMN_LAYOUT[3].width);
    for (const Column& c : COLUMN_LAYOUT) {
        st.tree.heading(c.key, {{"text", tr(c.heading)}});
        int width = c.width, minwidth = c.minwidth;
        bool stretch = c.stretch;
        if (c.key == kStatusColumn) {
            width += status_extra;
            minwidth = std::max(minwidth, width);
        } else if (c.key == "created") {
            width = std::max(c.minwidth, c.width - status_extra);
            stretch = true;
        } else if (c.stretch) {
            // The customer's name gives way first (cut with the mark); figures do not.
            minwidth = std::min(minwidth, 40);
        }
        st.tree.column(c.key, {{"width", width},
                               {"minwidth", minwidth},
                               {"anchor", c.anchor},
                               {"stretch", tk::Value::boolean(stretch)}});
    }
    st.scrollbar =
        tk::Scrollbar(tk::Widget::create(*this, "ttk::scrollbar", {{"orient", "vertical"}}));

    std::weak_ptr<State> weak = state_;
    // Both scroll paths lay the labels out again: the scrollbar moving the tree, and the
    // tree reporting its own scrolling (wheel, keys, `see`).
    st.scrollbar.configure("command",
                           tk::Value::words([weak](const std::vector<std::string>& words) {
                               auto s = weak.lock();
                               if (!s || !s->tree.exists()) return;
                               std::vector<tk::Value> args{"yview"};
                               for (const auto& w : words) args.emplace_back(w);
                               s->tree.call(args);
                               State::request_pass(s);
                           }));
    st.tree.configure("yscrollcommand", tk::Value::scroll([weak](double first, double last) {
                          auto s = weak.lock();
                          if (!s) return;
                          if (s->scrollbar.exists()) s->scrollbar.set(first, last);
                          State::request_pass(s);
                      }));
    st.tree.bind("<Configure>", [weak](tk::Event&) {
        if (auto s = weak.lock()) State::request_pass(s);
    });
    st.tree.bind("<<TreeviewSelect>>", [weak](tk::Event&) {
        auto s = weak.lock();
        if (!s) return;
        State::request_pass(s);
        if (s->on_select) s->on_select();
    });

    install_table_keys(st.tree);
    // The scroll bar is packed first: in a list narrower than its columns it keeps its room
    // and the columns give way.
    st.scrollbar.pack({{"side", "right"}, {"fill", "y"}});
    st.tree.pack({{"side", "left"}, {"fill", "both"}, {"expand", 1}});
}

void OrdersTable::set_rows(const Record& rows, const std::optional<std::string>& country_code,
                           const std::optional<std::string>& store_currency) {
    State& st = *state_;
    st.release_labels();
    if (st.tree.exists()) st.tree.clear();
    for (const Record& row : rows.is_array() ? rows : Record::array()) {
        if (!row.is_object()) continue;
        const std::string key = key_of(checked::member_or_null(row, "id"));
        if (key.empty() || st.labels.count(key) > 0) continue;

        const std::string currency = loose::text_at(row, "currency");
        StoreDatetimeOptions when{.country_code = country_code, .compact = true};
        when.currency =
            store_currency && !store_currency->empty() ? store_currency : std::optional(currency);
        const std::string digits = key;
        const std::string number =
            digits.size() >= 6 ? "#" + digits : "#" + std::string(6 - digits.size(), '0') + digits;
        st.tree.insert(
            "", "end",
            {{"iid", key},
             {"values",
              std::vector<std::string>{
                  number,
                  loose::text_at(row, "customer_name"),
                  fmt::format("{:.2f} {}", number_of(checked::member_or_null(row, "total")),
                              currency),
                  "",
                  format_store_datetime_value(checked::member_or_null(row, "created_at"), when),
              }}});

        const Record& status = checked::member_or_null(row, "status");
        const std::string full = compact_status(status);
        const std::string foreground =
            order_status_color(status.is_string() ? status.get<std::string>() : std::string());
        State::Label label;
        if (st.spare.empty()) {
            label.widget = State::make_label(state_);
        } else {
            label = std::move(st.spare.back());
            st.spare.pop_back();
        }
        // A reused label is told only what differs; one still standing for the same text
        // keeps its fitted form until the layout pass fits it again.
        tk::Options changes;
        if (label.full != full) {
            label.full = full;
            // Until the layout pass fits it, the label holds no more than a cell could show.
            const std::string_view head = head_of(full, kUnfittedMost);
            label.shown = head.size() == full.size() ? full : std::string(head) + kEllipsis;
            changes.emplace_back("text", label.shown);
        }
        if (label.foreground != foreground) {
            label.foreground = foreground;
            changes.emplace_back("foreground", foreground);
        }
        if (label.background.empty()) {
            label.background = color::surface;
            changes.emplace_back("background", label.background);
        }
        if (!changes.empty()) label.widget.configure(changes);
        st.row_of_label[label.widget.path()] = key;
        st.keys.push_back(key);
        st.labels.emplace(key, std::move(label));
    }
    st.destroy_spare();
    State::request_pass(state_);
}

void OrdersTable::clear() {
    State& st = *state_;
    st.release_labels();
    st.destroy_spare();
    if (st.tree.exists()) st.tree.clear();
}

bool OrdersTable::select_order(std::int64_t order_id) {
    State& st = *state_;
    const std::string key = std::to_string(order_id);
    if (!st.tree.exists() || !st.tree.exists_item(key)) return false;
    st.tree.selection_set({key});
    st.tree.focus_item(key);
    st.tree.see(key);
    return true;
}

std::optional<std::int64_t> OrdersTable::selected_order_id() const {
    const State& st = *state_;
    if (!st.tree.exists()) return std::nullopt;
    for (const std::string& key : st.tree.selection()) {
        if (const std::optional<std::int64_t> id = typed_number::read_whole(key)) return id;
    }
    return std::nullopt;
}

tk::Treeview OrdersTable::tree() const { return state_->tree; }
tk::Widget OrdersTable::scrollbar() const { return state_->scrollbar; }

tk::Widget OrdersTable::status_label(std::int64_t order_id) const {
    auto it = state_->labels.find(std::to_string(order_id));
    return it == state_->labels.end() ? tk::Widget() : it->second.widget;
}

std::string OrdersTable::status_full_text(std::int64_t order_id) const {
    auto it = state_->labels.find(std::to_string(order_id));
    return it == state_->labels.end() ? std::string() : it->second.full;
}

bool OrdersTable::layout_pending() const { return state_->pass.pending(); }

}  // namespace quilvane::ui::components
