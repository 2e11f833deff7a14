/*
 * Lets a user read in full a text that a widget or canvas item shows cut short. The two offer
 * functions note in the WidgetState what is cut and keep one extra bind tag on the widget while
 * that holds. A double click on a tagged widget runs a Tcl command, which looks for the item under
 * the pointer and passes on to show_whole_text. That reads the logical text afresh from the state
 * or the bound variable and opens a message box with it.
 */
#include <algorithm>

#include "app/ui/tk/internal.hpp"

namespace quilvane::ui::tk {
namespace detail {
namespace {

constexpr const char* kCutTag = "QuilvaneCutText";

// The logical text a widget or one of its canvas items shows; nothing when it is not cut.
std::optional<std::string> whole_text_of(const std::string& path, std::optional<int> item) {
    WidgetState* st = find_state(path);
    if (st == nullptr) return std::nullopt;
    if (item) {
        if (std::find(st->cut_items.begin(), st->cut_items.end(), *item) == st->cut_items.end()) {
            return std::nullopt;
        }
        auto it = st->canvas_texts.find(*item);
        if (it == st->canvas_texts.end()) return std::nullopt;
        return it->second;
    }
    if (!st->cut_text) return std::nullopt;
    if (!st->textvariable.empty()) {
        // Read at the time of asking, so the answer is the variable's present value. An unset
        // variable gives an empty text, which still counts as cut.
        Tcl_Obj* v = Tcl_GetVar2Ex(raw(), st->textvariable.c_str(), nullptr, TCL_GLOBAL_ONLY);
        return v ? from_obj(v) : std::string();
    }
    auto it = st->logical.find("text");
    if (it == st->logical.end()) return std::nullopt;
    return it->second;
}

// The canvas item under the pointer when it is one shown cut.
std::optional<int> current_cut_item(const std::string& path) {
    WidgetState* st = find_state(path);
    // A widget with no cut items stops here, so a label is not sent "find", which it does not
    // have.
    if (st == nullptr || st->cut_items.empty()) return std::nullopt;
    const std::string current =
        run({to_obj(path), to_obj("find"), to_obj("withtag"), to_obj("current")});
    if (current.empty()) return std::nullopt;
    // This may be an item that is not cut; whole_text_of then answers nothing and no box opens.
    return std::stoi(current);
}

int whole_text_command(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) return TCL_OK;
    const std::string path = from_obj(objv[1]);
    try {
        if (live_window(path) == nullptr) return TCL_OK;
        show_whole_text(Widget(path), current_cut_item(path));
    } catch (const std::exception& e) {
        // A C++ exception must not unwind through Tcl's C frames, so it becomes the command's
        // error result.
        Tcl_SetObjResult(ip, to_obj(e.what()));
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The class-like tag that cut widgets carry, bound once per interpreter.
void ensure_cut_tag() {
    static bool made = false;
    if (made) return;
    made = true;
    Tcl_CreateObjCommand(raw(), "::quilvane::whole_text", whole_text_command, nullptr, nullptr);
    run({to_obj("bind"), to_obj(kCutTag), to_obj("<Double-Button-1>"),
         to_obj("::quilvane::whole_text %W")});
}

void set_cut_tag(const std::string& path, bool on) {
    ensure_cut_tag();
    std::vector<std::string> tags = run_list({to_obj("bindtags"), to_obj(path)});
    const auto at = std::find(tags.begin(), tags.end(), kCutTag);
    if (on == (at != tags.end())) return;
    if (on) {
        // Index 1 is just after the widget's own path: {.a Label . all} becomes {.a
        // QuilvaneCutText Label . all}, so the widget's own bindings still run first. The min
        // keeps the position in range for an empty list.
        tags.insert(tags.begin() + std::min<std::ptrdiff_t>(1, std::ssize(tags)), kCutTag);
    } else {
        tags.erase(at);
    }
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& t : tags) Tcl_ListObjAppendElement(nullptr, list, to_obj(t));
    run({to_obj("bindtags"), to_obj(path), list});
}

}  // namespace

void offer_whole_text(const std::string& path, bool cut) {
    WidgetState& st = state(path);
    if (st.cut_text == cut) return;
    st.cut_text = cut;
    set_cut_tag(path, cut);
}

void offer_whole_item_text(const std::string& canvas, int item, bool cut) {
    WidgetState& st = state(canvas);
    auto& items = st.cut_items;
    const auto at = std::find(items.begin(), items.end(), item);
    if (cut == (at != items.end())) return;
    if (cut) {
        items.push_back(item);
    } else {
        items.erase(at);
    }
    // The tag stays while one cut item is left: with items 4 and 9 cut, clearing 4 keeps it and
    // clearing 9 takes it off.
    set_cut_tag(canvas, !items.empty());
}

}  // namespace detail

bool shows_cut_text(const Widget& w, std::optional<int> item) {
    return detail::whole_text_of(w.path(), item).has_value();
}

void show_whole_text(const Widget& w, std::optional<int> item) {
    const std::optional<std::string> text = detail::whole_text_of(w.path(), item);
    if (!text) return;
    std::string title;
    try {
        title = detail::run(
            {detail::to_obj("wm"), detail::to_obj("title"), detail::to_obj(w.toplevel().path())});
    } catch (const TclError&) {
        // A window that is going has no title to give.
    }
    // Copied: the box runs a nested event loop in which the widget may change or go.
    const std::string whole = *text;
    message_boxes().show_info(title, whole, w);
}

}  // namespace quilvane::ui::tk
