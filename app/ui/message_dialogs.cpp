#include "app/ui/message_dialogs.hpp"

#include <algorithm>

#include "app/platform/single_instance.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {
namespace {

using tk::Widget;

struct ButtonSpec {
    const char* answer;
    const char* caption;
};

constexpr int ICON_SIZE = 40;

// Open boxes, innermost last.
std::vector<MessageDialogView>& open_boxes() {
    static std::vector<MessageDialogView> boxes;
    return boxes;
}

bool begins_right_to_left(const std::string& text) {
    return tk::first_strong_direction(text, tk::BaseDirection::Ltr) == tk::BaseDirection::Rtl;
}

void draw_icon(tk::Canvas canvas, const std::string& icon) {
    const std::string white = "#FFFFFF";
    const double s = ICON_SIZE;
    if (icon == "warning") {
        canvas.create("polygon", {s / 2, 2, s - 2, s - 4, 2, s - 4},
                      {{"fill", color::warning},
                       {"outline", color::warning},
                       {"joinstyle", "round"},
                       {"width", 2}});
        canvas.create("rectangle", {18, 13, 22, 26}, {{"fill", white}, {"outline", ""}});
        canvas.create("oval", {18, 28.5, 22, 32.5}, {{"fill", white}, {"outline", ""}});
        return;
    }
    const std::string fill = icon == "error" ? color::danger : color::primary;
    canvas.create("oval", {2, 2, s - 2, s - 2}, {{"fill", fill}, {"outline", ""}});
    if (icon == "error") {
        for (const auto& line : {std::vector<double>{13, 13, 27, 27}, {27, 13, 13, 27}}) {
            canvas.create("line", line, {{"fill", white}, {"width", 4}, {"capstyle", "round"}});
        }
    } else if (icon == "question") {
        canvas.create(
            "text", {s / 2, s / 2 + 1},
            {{"text", "?"}, {"fill", white}, {"font", tk::FontToken{"Segoe UI", 18, "bold"}}});
    } else {
        canvas.create("oval", {17.5, 9, 22.5, 14}, {{"fill", white}, {"outline", ""}});
        canvas.create("rectangle", {17.5, 17, 22.5, 31}, {{"fill", white}, {"outline", ""}});
    }
}

int screen_height(const Widget& w) {
    return std::stoi(tk::interp().call({"winfo", "screenheight", w.path()}));
}

int screen_width(const Widget& w) {
    return std::stoi(tk::interp().call({"winfo", "screenwidth", w.path()}));
}

// Centres the box over its owner when that is on screen, else on the screen; either way
// kept on the screen, so its buttons stay in reach.
void place(Widget& box, const Widget& owner, bool owner_shown) {
    box.update_idletasks();
    const int w = box.reqwidth();
    const int h = box.reqheight();
    int x = 0;
    int y = 0;
    if (owner_shown) {
        x = owner.rootx() + (owner.width() - w) / 2;
        y = owner.rooty() + (owner.height() - h) / 2;
    } else {
        x = (screen_width(box) - w) / 2;
        y = (screen_height(box) - h) / 2;
    }
    x = std::min(x, screen_width(box) - w);
    y = std::min(y, screen_height(box) - h);
    box.geometry("+" + std::to_string(std::max(0, x)) + "+" + std::to_string(std::max(0, y)));
}

// A message the screen cannot hold as a label (thousands of lines, or one line of
// megabytes) is shown whole in a scrolling text of a few lines, so the box stays
// within the screen. The text is read only and out of the Tab order.
Widget scrolling_message(const Widget& body, const std::string& message, bool right_aligned,
                         const std::string& near) {
    const std::string surface = color::surface;
    Widget frame = Widget::create(body, "frame", {{"background", surface}});
    frame.pack({{"side", near}, {"fill", "both"}, {"expand", 1}, {"padx", 14}, {"pady", 4}});
    Widget text = Widget::create(frame, "text",
                                 {{"font", font::message},
                                  {"background", surface},
                                  {"foreground", color::text},
                                  {"wrap", "word"},
                                  {"relief", "flat"},
                                  {"borderwidth", 0},
                                  {"highlightthickness", 0},
                                  {"takefocus", 0}});
    const std::string font = text.cget("font");
    const int digit = std::max(1, tk::font_measure(font, "0"));
    const int line =
        std::max(1, std::stoi(tk::interp().call({"font", "metrics", font, "-linespace"})));
    const int lines = std::clamp((screen_height(body) / 2) / line, 3, 18);
    text.configure({{"width", MESSAGE_WRAP_PIXELS / digit}, {"height", lines}});
    Widget bar = Widget::create(frame, "ttk::scrollbar",
                                {{"orient", "vertical"}, {"command", text.path() + " yview"}});
    text.configure("yscrollcommand", bar.path() + " set");
    bar.pack({{"side", components::mirror::end_side()}, {"fill", "y"}});
    text.pack({{"side", near}, {"fill", "both"}, {"expand", 1}});
    text.call({"tag", "configure", "message", "-justify", right_aligned ? "right" : "left"});
    tk::show_readonly_segments(text, {{message, "message"}});
    text.configure("state", "disabled");
    return text;
}

// True when a label would make the box taller or wider than the screen allows.
bool too_big_for_a_label(const Widget& label) {
    if (tk::shows_cut_text(label)) return true;
    // A classic label computes its size when configured; no idle pass is needed (one here
    // would map nothing yet but disturb where the focus goes).
    return label.reqheight() > screen_height(label) / 2 ||
           label.reqwidth() > std::max(MESSAGE_WRAP_PIXELS * 2, screen_width(label) / 2);
}

struct Answer {
    std::optional<std::string> value;
};

std::string run_box(const std::string& icon, const std::vector<ButtonSpec>& specs,
                    const std::string& escape_answer, const std::string& title,
                    const std::string& message, const Widget& parent,
                    const std::string& default_answer = "") {
    auto& ip = tk::interp();
    const bool rtl = is_rtl();
    const Widget owner = parent.valid() && parent.exists() ? parent.toplevel() : Widget::root();
    const bool owner_shown = owner.viewable();
    const std::string surface = color::surface;
    const std::string bar_bg = color::surface_alt;
    const std::string near = components::mirror::start_side();
    const std::string far = components::mirror::end_side();

    const std::string previous_grab = ip.call({"grab", "current"});
    const std::string previous_focus = ip.call({"focus"});

    Widget box = Widget::create(owner, "toplevel", {{"background", surface}});
    box.withdraw();
    box.title(title);
    box.resizable(false, false);
    if (owner_shown) box.transient(owner);

    auto answer = std::make_shared<Answer>();
    auto close_with = [answer](const std::string& value) {
        if (!answer->value) answer->value = value;
    };

    Widget body = Widget::create(box, "frame", {{"background", surface}});
    body.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}, {"padx", 20}, {"pady", 18}});
    tk::Canvas canvas(Widget::create(body, "canvas",
                                     {{"width", ICON_SIZE},
                                      {"height", ICON_SIZE},
                                      {"background", surface},
                                      {"highlightthickness", 0},
                                      {"borderwidth", 0}}));
    draw_icon(canvas, icon);
    canvas.pack({{"side", near}, {"anchor", "n"}});
    const bool right_aligned = rtl || begins_right_to_left(message);
    Widget label = Widget::create(body, "label",
                                  {{"font", font::message},
                                   {"background", surface},
                                   {"foreground", color::text},
                                   {"wraplength", MESSAGE_WRAP_PIXELS},
                                   {"justify", right_aligned ? "right" : "left"},
                                   {"anchor", right_aligned ? "e" : "w"},
                                   {"text", message}});
    label.pack({{"side", near}, {"fill", "x"}, {"expand", 1}, {"padx", 14}, {"pady", 4}});
    const bool scrolls = too_big_for_a_label(label);
    if (scrolls) {
        label.destroy();
        label = scrolling_message(body, message, right_aligned, near);
    }

    Widget bar = Widget::create(box, "frame", {{"background", bar_bg}});
    bar.pack({{"side", "top"}, {"fill", "x"}});
    Widget group = Widget::create(bar, "frame", {{"background", bar_bg}});
    group.pack({{"side", far}, {"padx", 14}, {"pady", 10}});

    MessageDialogView view{box, icon, canvas, label, {}, "", escape_answer, scrolls, {}};
    if (scrolls) {
        // What the text widget shows is the display form; the clipboard gets the message
        // as written.
        view.copy_button = Widget::create(bar, "ttk::button",
                                          {{"text", tr("Copy")}, {"command", [message] {
                                                                      auto& ip = tk::interp();
                                                                      ip.clipboard_clear();
                                                                      ip.clipboard_append(message);
                                                                  }}});
        view.copy_button.pack({{"side", near}, {"padx", 18}, {"pady", 10}});
    }
    for (const auto& spec : specs) {
        const std::string value = spec.answer;
        Widget button = Widget::create(group, "ttk::button",
                                       {{"text", tr(spec.caption)},
                                        {"width", 9},
                                        {"command", [close_with, value] { close_with(value); }}});
        button.pack({{"side", near}, {"padx", 4}});
        view.buttons.emplace_back(value, button);
    }
    view.default_answer = default_answer.empty() ? view.buttons.front().first : default_answer;
    Widget default_button = view.buttons.front().second;
    for (const auto& [value, button] : view.buttons) {
        if (value == view.default_answer) default_button = button;
    }

    // Return answers for the focused button (Tab moves it), else for the default.
    const auto on_return = [close_with, view](tk::Event& event) {
        if (view.copy_button.valid() && view.copy_button.path() == event.widget) {
            view.copy_button.call({"invoke"});
            return;
        }
        for (const auto& [value, button] : view.buttons) {
            if (button.path() == event.widget) return close_with(value);
        }
        close_with(view.default_answer);
    };
    box.bind("<Return>", on_return);
    box.bind("<KP_Enter>", on_return);
    components::close_on_escape(box, [close_with, escape_answer] { close_with(escape_answer); });

    struct Unregister {
        std::string path;
        ~Unregister() {
            auto& boxes = open_boxes();
            boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                       [&](const auto& v) { return v.window.path() == path; }),
                        boxes.end());
        }
    } unregister{box.path()};

    place(box, owner, owner_shown);
    // Focus first: Tk keeps it for the box and gives it when the box is mapped.
    default_button.focus_set();
    box.deiconify();
    ip.run_until([&] { return !box.exists() || box.viewable(); }, 2000);
    if (box.exists()) {
        try {
            box.grab_set();
        } catch (const tk::TclError&) {
            // Another application holds a global grab; the box still answers.
        }
        // Again once mapped: Tk drops a focus asked for before the map. Forced only
        // when this program has the focus already, so no other program loses it.
        const std::string button = default_button.path();
        if (ip.call({"focus"}).empty()) {
            ip.call({"focus", button});
        } else {
            ip.call({"focus", "-force", button});
        }
        open_boxes().push_back(view);
    }

    // The nested wait: ends with an answer, or when the box is destroyed from outside
    // (its owner went, or the interpreter shut down).
    while (!answer->value && box.exists()) ip.do_one_event(true);

    if (box.exists()) {
        try {
            box.grab_release();
        } catch (const tk::TclError&) {
        }
        box.destroy();
    }
    try {
        if (!previous_grab.empty() && Widget(previous_grab).exists()) {
            Widget(previous_grab).grab_set();
        }
        if (!previous_focus.empty() && Widget(previous_focus).exists()) {
            Widget(previous_focus).focus_set();
        }
    } catch (const tk::TclError&) {
        // The earlier window is going away; nothing to give back.
    }
    return answer->value.value_or(escape_answer);
}

const std::vector<ButtonSpec> OK_ONLY{{"ok", "OK"}};
const std::vector<ButtonSpec> YES_NO{{"yes", "Yes"}, {"no", "No"}};
const std::vector<ButtonSpec> OK_CANCEL{{"ok", "OK"}, {"cancel", "Cancel"}};
const std::vector<ButtonSpec> YES_NO_CANCEL{{"yes", "Yes"}, {"no", "No"}, {"cancel", "Cancel"}};

}  // namespace

void MessageDialogs::show_info(const std::string& title, const std::string& message,
                               const tk::Widget& parent) {
    run_box("info", OK_ONLY, "ok", title, message, parent);
}

void MessageDialogs::show_warning(const std::string& title, const std::string& message,
                                  const tk::Widget& parent) {
    run_box("warning", OK_ONLY, "ok", title, message, parent);
}

void MessageDialogs::show_error(const std::string& title, const std::string& message,
                                const tk::Widget& parent) {
    run_box("error", OK_ONLY, "ok", title, message, parent);
}

bool MessageDialogs::ask_yes_no(const std::string& title, const std::string& message,
                                const tk::Widget& parent) {
    // What a yes/no box confirms may not be undone: Return alone never says yes.
    return run_box("question", YES_NO, "no", title, message, parent, "no") == "yes";
}

bool MessageDialogs::ask_ok_cancel(const std::string& title, const std::string& message,
                                   const tk::Widget& parent) {
    return run_box("question", OK_CANCEL, "cancel", title, message, parent) == "ok";
}

std::optional<bool> MessageDialogs::ask_yes_no_cancel(const std::string& title,
                                                      const std::string& message,
                                                      const tk::Widget& parent) {
    const std::string answer = run_box("question", YES_NO_CANCEL, "cancel", title, message, parent);
    if (answer == "cancel") return std::nullopt;
    return answer == "yes";
}

std::optional<MessageDialogView> open_message_dialog() {
    auto& boxes = open_boxes();
    if (boxes.empty()) return std::nullopt;
    return boxes.back();
}

std::shared_ptr<tk::MessageBoxes> install_message_dialogs() {
    return tk::set_message_boxes(std::make_shared<MessageDialogs>());
}

void show_already_running_notice(tk::MessageBoxes& boxes) {
    Widget::root().withdraw();
    boxes.show_info(std::string(platform::ALREADY_RUNNING_CAPTION),
                    std::string(platform::ALREADY_RUNNING_MESSAGE), Widget());
}

}  // namespace quilvane::ui
