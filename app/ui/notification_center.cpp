#include "app/ui/notification_center.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui {

struct NotificationCenter::Parts {
    std::vector<tk::Widget> rows;
    tk::Widget close_button;
    tk::Widget refresh_button;
    tk::Widget header_count;
    std::function<void(const std::string&)> on_open_page;
    std::function<void()> on_refresh;
};

namespace {

constexpr const char* kPartsKey = "_notification_center";
constexpr int kWidth = 430;

// Binds a left click on `widget` and everything inside it.
void bind_click_tree(const tk::Widget& widget, const std::function<void()>& action) {
    tk::Widget(widget).bind("<Button-1>", [action](tk::Event&) { action(); });
    for (const tk::Widget& child : widget.children()) bind_click_tree(child, action);
}

}  // namespace

ActivityKindStyle activity_kind_style(const std::string& kind) {
    if (kind == "order") return {"\u2261", "primary_soft", "primary"};
    if (kind == "inbox") return {"\u2709", "success_soft", "success"};
    if (kind == "handoff") return {"!", "warning_soft", "warning"};
    if (kind == "stock") return {"\u2193", "danger_soft", "danger"};
    return {"\u2022", "surface_alt", "muted"};
}

std::string notification_center_geometry(int owner_x, int owner_y, int owner_width,
                                         int owner_height, bool rtl) {
    const int height = std::min(680, std::max(500, owner_height - 90));
    const int x = std::max(0, rtl ? owner_x + 28 : owner_x + owner_width - kWidth - 28);
    const int y = std::max(0, owner_y + 58);
    return std::to_string(kWidth) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

NotificationCenter::NotificationCenter(const tk::Widget& owner,
                                       const StoreActivitySnapshot& snapshot,
                                       std::function<void(const std::string&)> on_open_page,
                                       std::function<void()> on_refresh)
    : tk::Widget(tk::Widget::create(owner, "toplevel", {{"bg", color::app_bg}})) {
    const bool rtl = is_rtl();
    const std::string leading = components::mirror::start_side();
    const std::string trailing = components::mirror::end_side();
    const std::string anchor = components::mirror::anchor();
    const std::string justify = components::mirror::justify();
    auto parts = std::make_shared<Parts>();
    parts->on_open_page = std::move(on_open_page);
    parts->on_refresh = std::move(on_refresh);
    keep(kPartsKey, parts);

    tk::Widget top(*this);
    top.title(tr("Store activity"));
    top.transient(owner.toplevel());
    top.minsize(390, 460);
    // Escape and the window manager's close button close it, as the close button does.
    components::close_on_escape(top, [top]() mutable {
        if (top.exists()) top.destroy();
    });

    tk::Widget header =
        tk::Widget::create(top, "frame", {{"bg", color::surface}, {"padx", 20}, {"pady", 16}});
    header.pack({{"side", "top"}, {"fill", "x"}});
    parts->close_button = tk::Widget::create(header, "button",
                                             {{"text", "\u00D7"},
                                              {"font", tk::FontToken{"Segoe UI", 16}},
                                              {"fg", color::muted},
                                              {"bg", color::surface},
                                              {"activebackground", color::surface_alt},
                                              {"relief", "flat"},
                                              {"bd", 0},
                                              {"cursor", "hand2"},
                                              {"command", [top]() mutable {
                                                   if (top.exists()) top.destroy();
                                               }}});
    parts->close_button.configure(focus_outline(color::surface));
    parts->close_button.pack({{"side", trailing}, {"anchor", "n"}});
    tk::Widget heading = tk::Widget::create(header, "frame", {{"bg", color::surface}});
    heading.pack({{"side", leading}, {"fill", "x"}, {"expand", 1}});
    tk::Widget::create(heading, "label",
                       {{"text", tr("Store activity")},
                        {"font", font::section},
                        {"fg", color::text},
                        {"bg", color::surface}})
        .pack({{"anchor", anchor}});
    parts->header_count = tk::Widget::create(
        heading, "label",
        {{"text", tr("{count} items need your attention", {{"count", snapshot.attention_total()}})},
         {"font", font::small},
         {"fg", color::muted},
         {"bg", color::surface}});
    parts->header_count.pack({{"anchor", anchor}});
    tk::Widget::create(top, "frame", {{"bg", color::border}, {"height", 1}})
        .pack({{"side", "top"}, {"fill", "x"}});

    // The footer is packed before the list, so a long list never pushes it out.
    tk::Widget footer =
        tk::Widget::create(top, "frame", {{"bg", color::surface}, {"padx", 16}, {"pady", 12}});
    footer.pack({{"side", "bottom"}, {"fill", "x"}});
    std::weak_ptr<Parts> weak = parts;
    parts->refresh_button =
        tk::Widget::create(footer, "button",
                           with_focus_outline({{"text", tr("Refresh activity")},
                                               {"bg", color::primary},
                                               {"fg", "#FFFFFF"},
                                               {"activebackground", color::primary_hover},
                                               {"activeforeground", "#FFFFFF"},
                                               {"relief", "flat"},
                                               {"bd", 0},
                                               {"padx", 18},
                                               {"pady", 8},
                                               {"font", font::body_semibold},
                                               {"cursor", "hand2"},
                                               {"command",
                                                [weak, top]() mutable {
                                                    // The callback may outlive the window: hold it
                                                    // before closing.
                                                    auto held = weak.lock();
                                                    if (!held) return;
                                                    auto refresh = held->on_refresh;
                                                    if (refresh) refresh();
                                                    if (top.exists()) top.destroy();
                                                }}},
                                              color::primary));
    parts->refresh_button.pack({{"side", leading}});

    if (snapshot.items().empty()) {
        tk::Widget empty =
            tk::Widget::create(top, "frame", {{"bg", color::app_bg}, {"padx", 30}, {"pady", 70}});
        empty.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
        tk::Widget::create(empty, "label",
                           {{"text", "\u2713"},
                            {"fg", color::success},
                            {"bg", color::success_soft},
                            {"font", tk::FontToken{"Segoe UI Semibold", 22, "bold"}},
                            {"padx", 14},
                            {"pady", 8}})
            .pack({{"pady", std::vector<std::string>{"0", "12"}}});
        tk::Widget::create(empty, "label",
                           {{"text", tr("Everything is up to date")},
                            {"font", font::section},
                            {"fg", color::text},
                            {"bg", color::app_bg}})
            .pack();
        tk::Widget::create(empty, "label",
                           {{"text", tr("No Store activity needs your attention right now.")},
                            {"font", font::body},
                            {"fg", color::muted},
                            {"bg", color::app_bg},
                            {"wraplength", 320},
                            {"justify", justify}})
            .pack({{"pady", std::vector<std::string>{"6", "0"}}});
    } else {
        components::ScrollableFrame list(top, {.bg = color::app_bg});
        list.pack({{"side", "top"}, {"fill", "both"}, {"expand", 1}});
        const tk::Widget inner = list.inner();
        for (const StoreActivityItem& item : snapshot.items()) {
            const ActivityKindStyle style = activity_kind_style(item.kind);
            tk::Widget row = tk::Widget::create(inner, "frame",
                                                {{"bg", color::surface},
                                                 {"highlightthickness", 1},
                                                 {"highlightbackground", color::border},
                                                 {"highlightcolor", color::border},
                                                 {"padx", 13},
                                                 {"pady", 12},
                                                 {"cursor", "hand2"}});
            row.pack({{"fill", "x"}, {"padx", 12}, {"pady", std::vector<std::string>{"10", "0"}}});
            tk::Widget::create(row, "label",
                               {{"text", style.icon},
                                {"width", 3},
                                {"height", 2},
                                {"font", font::body_semibold},
                                {"bg", COLORS.at(style.tile_color)},
                                {"fg", COLORS.at(style.icon_color)}})
                .pack(
                    {{"side", leading}, {"anchor", "n"}, {"padx", components::mirror::pad(0, 10)}});
            tk::Widget text = tk::Widget::create(row, "frame", {{"bg", color::surface}});
            text.pack({{"side", leading}, {"fill", "x"}, {"expand", 1}});
            const std::vector<std::pair<std::string, const char*>> lines{
                {item.title, "title"}, {item.body, "body"}, {item.time, "time"}};
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const bool title = i == 0;
                // The body joins a record's values ("Omar K. · Confirmed"): each part keeps
                // its own order inside the interface's line.
                tk::Options options{
                    {"text",
                     i == 1 ? tk::isolate_parts(lines[i].first, " \u00B7 ") : lines[i].first},
                    {"bg", color::surface},
                    {"fg", title ? color::text : (i == 1 ? color::muted : color::subtle)},
                    {"font", FONTS.at(title ? "body_semibold" : "small")},
                    {"justify", justify}};
                if (i == 1) options.emplace_back("wraplength", 300);
                tk::Widget::create(text, "label", options)
                    .pack({{"anchor", anchor},
                           {"pady", std::vector<std::string>{title ? "0" : "3", "0"}}});
            }
            const std::string page = item.page;
            bind_click_tree(row, [weak, top, page]() mutable {
                auto held = weak.lock();
                if (!held) return;
                auto open = held->on_open_page;
                if (top.exists()) top.destroy();
                if (open) open(page);
            });
            parts->rows.push_back(row);
        }
        list.sync_scrollregion();
    }

    tk::Widget(owner).update_idletasks();
    top.geometry(notification_center_geometry(owner.rootx(), owner.rooty(), owner.width(),
                                              owner.height(), rtl));
    // The keyboard goes to the center that the bell opened, so Escape reaches it.
    top.focus_set();
}

const NotificationCenter::Parts* NotificationCenter::parts() const {
    static const Parts none;
    auto kept_parts = std::static_pointer_cast<Parts>(kept(kPartsKey));
    return kept_parts ? kept_parts.get() : &none;
}

std::vector<tk::Widget> NotificationCenter::rows() const { return parts()->rows; }
tk::Widget NotificationCenter::close_button() const { return parts()->close_button; }
tk::Widget NotificationCenter::refresh_button() const { return parts()->refresh_button; }
tk::Widget NotificationCenter::header_count() const { return parts()->header_count; }

void NotificationCenter::close() {
    if (valid() && exists()) destroy();
}

}  // namespace quilvane::ui
