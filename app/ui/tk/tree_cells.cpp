// Tree cells fitted to their columns. The toolkit clips a cell wider than its column at the
// column's right edge, which in right-to-left text is where the text begins ("هان مصطفى"
// for "نورهان مصطفى"). A cell that does not fit is cut here instead, at its logical end
// with the mark, so shown in its own direction it keeps its start and the mark stands at
// its end side.
#include <array>
#include <memory>
#include <unordered_map>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk::detail {

namespace {

// Room the toolkit leaves a cell's text inside its column (its padding on both sides).
constexpr int kCellPadding = 8;

// Advance widths of one font's characters, each measured once. The toolkit measures and
// draws a text one character at a time, without kerning, so a text is as wide as its
// characters added up: a cell is measured without a toolkit call per cell.
struct CharWidths {
    std::string font;
    std::array<int, 128> ascii;
    std::unordered_map<char32_t, int> other;
    CharWidths() { ascii.fill(-1); }

    int measure(char32_t c) {
        std::string utf8;
        if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            utf8 = {static_cast<char>(0xE0 | (c >> 12)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            utf8 = {
                static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        try {
            return font_measure(font, utf8);
        } catch (const TclError&) {
            return 0;
        }
    }

    int width(std::string_view shown) {
        int total = 0;
        const auto* s = reinterpret_cast<const unsigned char*>(shown.data());
        const std::size_t n = shown.size();
        for (std::size_t i = 0; i < n;) {
            const unsigned char b = s[i];
            if (b < 0x80) {
                int& w = ascii[b];
                if (w < 0) w = measure(b);
                total += w;
                ++i;
                continue;
            }
            const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            char32_t c = len == 4 ? b & 0x07 : len == 3 ? b & 0x0F : len == 2 ? b & 0x1F : b;
            for (std::size_t k = 1; k < len && i + k < n; ++k) c = (c << 6) | (s[i + k] & 0x3F);
            i += len;
            auto [it, fresh] = other.try_emplace(c, 0);
            if (fresh) it->second = measure(c);
            total += it->second;
        }
        return total;
    }
};

CharWidths& widths_of(const std::string& font) {
    static auto* fonts = new std::unordered_map<std::string, std::unique_ptr<CharWidths>>;
    auto& slot = (*fonts)[font];
    if (!slot) {
        slot = std::make_unique<CharWidths>();
        slot->font = font;
    }
    return *slot;
}

}  // namespace

// A cell's shown form and whether it was cut to its column.
struct FittedCell {
    std::string shown;
    bool cut = false;
};

// Cells remembered per column: a list shown again (each poll, each filter) mostly holds
// the texts it held, and shaping and fitting them again is most of what a fill costs.
constexpr std::size_t kRememberedCells = 4096;

struct TreeCells {
    bool laid_out = false;  // the reading below is current
    bool read_once = false;
    bool refit_armed = false;
    std::vector<std::string> columns;  // in the order of an item's values
    std::vector<int> room;             // pixels a cell's text has, by column
    std::vector<TextKind> kinds;
    CharWidths* chars = nullptr;
    BaseDirection direction = BaseDirection::Auto;
    // Rows were fitted to a reading older than the last one taken.
    bool stale_items = false;
    // By column, valid for the reading above and the direction below.
    std::vector<std::unordered_map<std::string, FittedCell>> fitted;
    BaseDirection fitted_direction = BaseDirection::Auto;
};

namespace {

void refit_idle(ClientData cd);

void arm_refit(const std::string& tree, TreeCells& cells) {
    if (cells.refit_armed) return;
    cells.refit_armed = true;
    Tcl_DoWhenIdle(refit_idle, new std::string(tree));
}

// A resize of the tree (its stretching columns take the new width) or the release of a
// dragged column separator: the cells are fitted again once the toolkit has laid the
// columns out, which it does when idle.
void tree_event(ClientData cd, XEvent* event) {
    auto* path = static_cast<std::string*>(static_cast<void*>(cd));
    if (event->type == DestroyNotify) {
        delete path;
        return;
    }
    if (event->type != ConfigureNotify && event->type != ButtonRelease) return;
    WidgetState* st = find_state(*path);
    if (st == nullptr || !st->tree_cells) return;
    st->tree_cells->laid_out = false;
    arm_refit(*path, *st->tree_cells);
}

// Reads the columns, their widths, the font and the cells' kinds; false when nothing
// changed since the last reading.
bool lay_out(const std::string& tree, WidgetState& st, TreeCells& cells) {
    std::vector<std::string> columns = run_list({to_obj(tree), to_obj("cget"), to_obj("-columns")});
    std::vector<int> room;
    std::vector<TextKind> kinds;
    room.reserve(columns.size());
    for (const std::string& column : columns) {
        int width = 0;
        try {
            width =
                std::stoi(run({to_obj(tree), to_obj("column"), to_obj(column), to_obj("-width")}));
        } catch (const std::exception&) {
            width = 0;
        }
        room.push_back(width > 0 ? std::max(1, width - kCellPadding) : 0);
        auto kind = st.column_kinds.find(column);
        kinds.push_back(kind == st.column_kinds.end() ? TextKind::Data : kind->second);
    }
    std::string style = run({to_obj(tree), to_obj("cget"), to_obj("-style")});
    if (style.empty()) style = "Treeview";
    std::string font =
        run({to_obj("ttk::style"), to_obj("lookup"), to_obj(style), to_obj("-font")});
    if (font.empty()) font = "TkDefaultFont";
    CharWidths* chars = &widths_of(font);
    const bool same = cells.read_once && columns == cells.columns && room == cells.room &&
                      kinds == cells.kinds && chars == cells.chars &&
                      cells.direction == display_direction();
    if (!same) cells.fitted.clear();
    cells.columns = std::move(columns);
    cells.room = std::move(room);
    cells.kinds = std::move(kinds);
    cells.chars = chars;
    cells.direction = display_direction();
    cells.laid_out = true;
    cells.read_once = true;
    return !same;
}

TreeCells& cells_of(const std::string& tree, WidgetState& st) {
    if (!st.tree_cells) {
        st.tree_cells = std::make_shared<TreeCells>();
        if (Tk_Window win = live_window(tree)) {
            Tk_CreateEventHandler(win, StructureNotifyMask | ButtonReleaseMask, tree_event,
                                  static_cast<ClientData>(new std::string(tree)));
        }
    }
    TreeCells& cells = *st.tree_cells;
    if (!cells.laid_out && lay_out(tree, st, cells) && !st.items.empty()) {
        cells.stale_items = true;
        arm_refit(tree, cells);
    }
    return cells;
}

std::string fit_cell(TreeCells& cells, const std::string& logical, std::size_t column, bool* cut) {
    const TextKind kind = column < cells.kinds.size() ? cells.kinds[column] : TextKind::Data;
    std::string shown_form = shown(logical, nullptr, {}, kind);
    const int room = column < cells.room.size() ? cells.room[column] : 0;
    if (room <= 0 || cells.chars == nullptr || shown_form.find('\n') != std::string::npos) {
        return shown_form;
    }
    if (cells.chars->width(shown_form) <= room) return shown_form;
    *cut = true;
    const BaseDirection base = direction_for(kind, logical, display_direction());
    const std::string fitted = fit_with_ellipsis(logical, room, [&](const std::string& part) {
        return cells.chars->width(display_text(part, base));
    });
    return display_text(fitted, base);
}

void refit_idle(ClientData cd) {
    std::unique_ptr<std::string> path(static_cast<std::string*>(static_cast<void*>(cd)));
    WidgetState* st = find_state(*path);
    if (st == nullptr || !st->tree_cells || live_window(*path) == nullptr) return;
    TreeCells& cells = *st->tree_cells;
    cells.refit_armed = false;
    try {
        if (!lay_out(*path, *st, cells) && !cells.stale_items) return;
        cells.stale_items = false;
        // Only a row that is cut, or has to be now, is written again.
        for (auto& [iid, item] : st->items) {
            if (!item.values) continue;
            bool cut = false;
            ObjRef shown_values(shown_cells(*path, *st, *item.values, &cut));
            if (!cut && !item.cut) continue;
            run({to_obj(*path), to_obj("item"), to_obj(iid), to_obj("-values"),
                 shown_values.get()});
            item.cut = cut;
        }
    } catch (const TclError&) {
        // The tree went while it was being fitted.
    }
}

}  // namespace

Tcl_Obj* shown_cells(const std::string& tree, WidgetState& st,
                     const std::vector<std::string>& values, bool* cut) {
    TreeCells& cells = cells_of(tree, st);
    if (cells.fitted_direction != display_direction()) {
        cells.fitted.clear();
        cells.fitted_direction = display_direction();
    }
    if (cells.fitted.size() < values.size()) cells.fitted.resize(values.size());
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    bool any = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto& remembered = cells.fitted[i];
        auto it = remembered.find(values[i]);
        if (it == remembered.end()) {
            if (remembered.size() >= kRememberedCells) remembered.clear();
            FittedCell fitted;
            fitted.shown = fit_cell(cells, values[i], i, &fitted.cut);
            it = remembered.emplace(values[i], std::move(fitted)).first;
        }
        any = any || it->second.cut;
        Tcl_ListObjAppendElement(nullptr, list, to_obj(it->second.shown));
    }
    if (cut != nullptr) *cut = any;
    return list;
}

void tree_columns_changed(const std::string& tree, WidgetState& st) {
    if (!st.tree_cells) return;  // nothing shown yet: the first cells lay the columns out
    st.tree_cells->laid_out = false;
    arm_refit(tree, *st.tree_cells);
}

}  // namespace quilvane::ui::tk::detail
