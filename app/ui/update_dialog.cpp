/*
 * Takes the update window from offer through download to installation or failure. The window keeps
 * the shared State, while the dialog handle and the button commands hold weak pointers to it, so
 * each entry point locks and tests `alive` before touching a widget. The first button leads to
 * begin_download, which starts run_worker on another thread. The worker reports back only through
 * `ui::post`, landing in show_progress, download_complete or download_failed. Success arms a timer
 * that calls the install hook, and failure makes the first button usable for another attempt.
 */
#include "app/ui/update_dialog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/branding.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/dialog_keys.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/tk/post.hpp"

namespace quilvane::ui {

namespace du = desktop_updater;
using tk::Widget;

namespace {

constexpr int WIDTH = 560;
constexpr int HEIGHT = 450;
constexpr int WRAP = 480;
// What the card leaves beside the logo: a long title breaks instead of being cut.
constexpr int TITLE_WRAP = WIDTH - 2 * 18 - 2 * 30 - 2 - 50 - 14;
// The success line stays on screen for this long before the install hook runs.
constexpr int INSTALL_DELAY_MS = 900;
// An untranslated key for `tr`. download_failed also compares its translation with the error
// detail, so the same sentence is not shown twice.
constexpr const char* FAILED_LINE = "Update failed. Check your connection and try again.";

// Raised on the interface thread before a worker starts and lowered by the worker as its last
// step, hence atomic.
std::atomic<int> g_running_workers{0};

// The latest progress of one download; the worker posts again only after the
// interface thread has taken the last report, so a fast download cannot flood
// the event queue.
struct ProgressBox {
    // Guards the three fields below, which the worker writes and the interface thread reads.
    std::mutex mutex;
    std::int64_t received = 0;
    std::int64_t total = 0;
    // True while a report waits in the event queue; that report will pick up whatever numbers are
    // newest when it runs.
    bool posted = false;
};

}  // namespace

std::string format_megabytes(std::int64_t bytes) {
    // The division is done in floating point to keep the fraction: 1,572,864 bytes give "1.50 MB".
    return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Lives as long as the window keeps its share. It is used on the interface thread; a worker gets
// its own copies of the info, the service pointer and the cancel flag pointer.
struct DesktopUpdateDialog::State {
    du::UpdateInfo info;
    std::shared_ptr<const du::DesktopUpdateService> service;
    InstallCallback on_install;
    View view;
    bool downloading = false;
    bool secondary_shown = false;
    // Shared with the worker, so the flag outlives the dialog if the window closes in the middle
    // of a download. begin_download replaces it for each attempt.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    double progress = 0;
    std::string status;
    // The height last given to the window. fit_height only ever raises it.
    int height = HEIGHT;
    // Kept here so that the pending install goes away together with the State.
    tk::Timer install_timer;
};

namespace {

using State = DesktopUpdateDialog::State;
using View = DesktopUpdateDialog::View;

// Accepts the null pointer that a failed lock returns. The window is tested as well, because a
// caller may still hold the State after the window has been destroyed.
bool alive(const std::shared_ptr<State>& st) { return st && st->view.window.exists(); }

// Our fonts on X11 run larger than the design's: the window grows taller rather
// than cut off the buttons when its content needs more than 450 pixels.
void fit_height(State& st) {
    // Tk works out sizes when idle, so without this step the requested height would still be that
    // of the old text.
    st.view.window.update_idletasks();
    const int needed = st.view.window.reqheight();
    // The window never shrinks. If a two-line error needs 480 pixels, it grows from 450 to 480 and
    // stays there when a shorter status follows, so the buttons do not jump about.
    if (needed <= st.height) return;
    st.height = needed;
    st.view.window.geometry(fmt::format("{}x{}", WIDTH, st.height));
}

// Keeps a copy of the text for status_text, then checks the height, since a new text may take more
// lines than the last.
void set_status(State& st, const std::string& text, const std::string& colour) {
    st.status = text;
    st.view.status.configure({{"text", text}, {"foreground", COLORS.at(colour)}});
    fit_height(st);
}

// `value` is a percentage, matching the bar's maximum of 100. The stored copy answers progress().
void set_progress(State& st, double value) {
    st.progress = value;
    st.view.progress.configure("value", value);
}

// Relabels and enables the second button. A mandatory update returns early, so its button is never
// packed and offers no way to put the update off.
void show_secondary(State& st, std::string_view text) {
    if (st.info.mandatory) return;
    st.view.secondary_button.configure({{"text", tr(text)}, {"state", "normal"}});
    // Packing is done once; later calls change just the label and the state.
    if (!st.secondary_shown) {
        st.view.secondary_button.pack(
            {{"side", components::mirror::start_side()}, {"padx", components::mirror::pad(8, 0)}});
        st.secondary_shown = true;
    }
}

void show_progress(const std::shared_ptr<State>& st, std::int64_t received, std::int64_t total) {
    if (!alive(st)) return;
    // A total of zero counts as 0% instead of dividing by zero, and the cap holds the bar at 100
    // if more arrives than was announced. With 26,214,400 of 104,857,600 bytes the result is 25.
    const double percent =
        total == 0 ? 0.0 : std::min(100.0, static_cast<double>(received) / total * 100.0);
    set_progress(*st, percent);
    set_status(*st,
               tr("Downloading {received} of {total} ({percent:.0f}%)",
                  {{"received", format_megabytes(received)},
                   {"total", format_megabytes(total)},
                   {"percent", percent}}),
               "muted");
}

// Leaves `downloading` set, so begin_download ignores further calls while the install delay runs.
void download_complete(const std::shared_ptr<State>& st, const std::filesystem::path& installer) {
    if (!alive(st)) return;
    set_progress(*st, 100);
    set_status(*st, tr("Download verified. Quilvane will restart to finish the update."),
               "success");
    st->view.primary_button.configure("state", "disabled");
    st->view.secondary_button.configure("state", "disabled");
    // The timer is stored in the State, so a shared pointer in its callback would make the State
    // own itself.
    std::weak_ptr<State> weak = st;
    st->install_timer = tk::after(INSTALL_DELAY_MS, [weak, installer] {
        const auto held = weak.lock();
        // The window can still be closed during the delay, for example with Escape; the hook is
        // then not called.
        if (!alive(held) || !held->on_install) return;
        // Copies: the hook may destroy this dialog while it runs.
        const InstallCallback on_install = held->on_install;
        const du::UpdateInfo info = held->info;
        on_install(info, installer);
    });
}

void download_failed(const std::shared_ptr<State>& st, const std::string& message) {
    if (!alive(st)) return;
    // Must be cleared, or begin_download would turn down the retry offered below.
    st->downloading = false;
    const std::string general = tr(FAILED_LINE);
    const std::string detail = message.empty() ? "" : tr(message);
    // The detail goes on a second line under the general sentence, unless it is empty or says the
    // same thing.
    set_status(*st, detail.empty() || detail == general ? general : general + "\n" + detail,
               "danger");
    st->view.primary_button.configure({{"text", tr("Try again")}, {"state", "normal"}});
    show_secondary(*st, "Later");
}

// Body of the worker thread. It passes the weak pointer on and locks it only inside posted
// functions, so the State and its widgets are neither used nor released on this thread.
void run_worker(std::weak_ptr<State> weak, du::UpdateInfo info,
                std::shared_ptr<const du::DesktopUpdateService> service,
                std::shared_ptr<std::atomic<bool>> cancelled) {
    {
        auto box = std::make_shared<ProgressBox>();
        auto on_progress = [weak, box](std::int64_t received, std::int64_t total) {
            std::lock_guard lock(box->mutex);
            box->received = received;
            box->total = total;
            // With a report already waiting, storing the numbers is enough. If 1 MB causes a post
            // and 2 MB and 3 MB arrive before it runs, the interface draws once, with 3 MB.
            if (box->posted) return;
            box->posted = true;
            ui::post([weak, box] {
                std::int64_t r = 0, t = 0;
                {
                    std::lock_guard inner(box->mutex);
                    r = box->received;
                    t = box->total;
                    // Cleared under the same lock as the copy, so a later number always causes a
                    // new post and the newest progress is not lost.
                    box->posted = false;
                }
                // Drawing happens outside the inner lock, so the worker does not wait on widget
                // work to store its next numbers.
                show_progress(weak.lock(), r, t);
            });
        };
        // Reads the shared flag and not the State, so it still works after the window has gone.
        auto is_cancelled = [cancelled] { return cancelled->load(); };
        try {
            // Blocks this thread for the whole download. A normal return is the only way to
            // download_complete.
            auto installer = service->download(info, on_progress, is_cancelled);
            ui::post([weak, installer] { download_complete(weak.lock(), installer); });
        } catch (const du::DownloadCancelled&) {
            // The dialog is closing or gone; the partial file stays for next time.
        } catch (const std::exception& error) {
            // The text is copied because the exception object no longer exists when the posted
            // function runs.
            ui::post([weak, message = std::string(error.what())] {
                download_failed(weak.lock(), message);
            });
        } catch (...) {
            // With no message to show, the user sees the general line alone. Catching everything
            // also ensures that the count below is lowered.
            ui::post([weak] { download_failed(weak.lock(), ""); });
        }
        // The service share, and with the end of this block the callbacks and the progress box,
        // are let go before the count drops. A count of zero does not mean that posted reports
        // have run.
        service.reset();
    }
    g_running_workers.fetch_sub(1);
}

// Runs on the interface thread, as do the functions that clear `downloading`, so testing and
// setting it needs no lock.
void begin_download(const std::shared_ptr<State>& st) {
    if (!alive(st) || st->downloading) return;
    st->downloading = true;
    // A new flag for each attempt, so a cancellation set for one worker cannot reach another.
    st->cancelled = std::make_shared<std::atomic<bool>>(false);
    st->view.primary_button.configure("state", "disabled");
    show_secondary(*st, "Cancel");
    set_status(*st, tr("Starting download..."), "muted");
    // Counted before the launch; otherwise running_workers() could read zero while the thread is
    // still starting.
    g_running_workers.fetch_add(1);
    // The worker gets a weak pointer, so closing the window can free the State while the download
    // is still winding down.
    components::launch_worker([weak = std::weak_ptr<State>(st), info = st->info,
                               service = st->service, cancelled = st->cancelled]() mutable {
        run_worker(std::move(weak), std::move(info), std::move(service), std::move(cancelled));
    });
}

void close_dialog(const std::shared_ptr<State>& st) {
    if (!alive(st)) return;
    // The worker sees the flag through is_cancelled and ends without posting a failure.
    if (st->downloading) st->cancelled->store(true);
    Widget window = st->view.window;
    // An error while releasing the grab must not keep the window from being destroyed.
    try {
        window.grab_release();
    } catch (const tk::TclError&) {
    }
    // Destroying the window makes `alive` false, so a second close or a late report does nothing.
    window.destroy();
}

// Grabs once the window is on screen: a grab on an unmapped window fails.
void take_grab(const Widget& window) {
    auto grab = [window] {
        // The window may have been destroyed between the binding and the moment it is mapped.
        if (!window.exists()) return;
        try {
            Widget(window).grab_set();
        } catch (const tk::TclError&) {
            // Another application holds a global grab; the dialog still works.
        }
        // Runs even when the grab was refused, so the keyboard still reaches the dialog.
        Widget(window).focus_set();
    };
    if (window.viewable()) return grab();
    // A window can be mapped more than once, and children's events reach a toplevel's binding too.
    // The flag and the path test let the grab run for the window's first mapping only.
    auto done = std::make_shared<bool>(false);
    Widget(window).bind("<Map>", [window, grab, done](tk::Event& event) {
        if (*done || event.widget != window.path()) return;
        *done = true;
        grab();
    });
}

// Creates the widgets and returns them with the window still hidden. The commands capture a weak
// pointer because the State, which the window keeps, would otherwise be held by its own buttons.
View build(const Widget& parent, const du::UpdateInfo& info, const std::weak_ptr<State>& weak) {
    const std::string leading = components::mirror::start_side();
    const std::string anchor = components::mirror::anchor();
    const std::string justify = components::mirror::justify();
    const std::string surface = color::surface;
    View v;
    v.window = Widget::create(parent, "toplevel", {{"background", color::app_bg}});
    // Hidden until the constructor has measured and placed it, so it does not flash up at a
    // default position.
    v.window.withdraw();
    apply_window_brand(v.window);
    v.window.title(tr("Quilvane update"));
    v.window.resizable(false, false);
    v.window.transient(parent.toplevel());

    Widget card = Widget::create(v.window, "frame",
                                 {{"background", surface},
                                  {"padx", 30},
                                  {"pady", 24},
                                  {"highlightthickness", 1},
                                  {"highlightbackground", color::border},
                                  {"highlightcolor", color::border},
                                  {"borderwidth", 0}});
    card.pack({{"fill", "both"}, {"expand", 1}, {"padx", 18}, {"pady", 18}});

    Widget header = Widget::create(card, "frame", {{"background", surface}});
    header.pack({{"fill", "x"}});
    v.logo = logo_label(header, 50, surface);
    v.logo.pack({{"side", leading}, {"anchor", "n"}});
    Widget heading = Widget::create(header, "frame", {{"background", surface}});
    heading.pack({{"side", leading},
                  {"fill", "x"},
                  {"expand", 1},
                  {"padx", components::mirror::pad(14, 0)}});
    v.title = Widget::create(heading, "label",
                             {{"text", tr("A new Quilvane update is available")},
                              {"font", font::page_title},
                              {"wraplength", TITLE_WRAP},
                              {"foreground", color::text},
                              {"background", surface},
                              {"anchor", anchor},
                              {"justify", justify}});
    v.title.pack({{"fill", "x"}});
    v.version = Widget::create(
        heading, "label",
        {{"text", tr("Version {version} · {size}",
                     {{"version", info.version}, {"size", format_megabytes(info.size_bytes)}})},
         {"font", font::body_semibold},
         {"foreground", color::primary},
         {"background", surface},
         {"anchor", anchor},
         {"justify", justify}});
    v.version.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"6", "0"})}});

    Widget rule = Widget::create(card, "frame", {{"background", color::border}, {"height", 1}});
    rule.pack({{"fill", "x"}, {"pady", 18}});

    Widget whats_new = Widget::create(card, "label",
                                      {{"text", tr("What's new")},
                                       {"font", font::section},
                                       {"foreground", color::text},
                                       {"background", surface},
                                       {"anchor", anchor}});
    whats_new.pack({{"fill", "x"}});

    std::vector<std::string> notes = info.notes_for(get_locale());
    if (notes.empty()) notes.push_back(tr("Performance and stability improvements."));
    std::string notes_text;
    // Joins the notes into one label, with a break only between them: "A" and "B" become two
    // bulleted lines and no empty third.
    for (const auto& note : notes) {
        if (!notes_text.empty()) notes_text += "\n";
        notes_text += "\u2022 " + note;
    }
    v.notes = Widget::create(card, "label",
                             {{"text", notes_text},
                              {"font", font::body},
                              {"foreground", color::muted},
                              {"background", surface},
                              {"wraplength", WRAP},
                              {"anchor", anchor},
                              {"justify", justify}});
    v.notes.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"9", "15"})}});

    const std::string panel_bg = color::surface_alt;
    Widget panel =
        Widget::create(card, "frame", {{"background", panel_bg}, {"padx", 14}, {"pady", 12}});
    panel.pack({{"fill", "x"}});
    v.status = Widget::create(panel, "label",
                              {{"text", tr("Ready to download")},
                               {"font", font::small_semibold},
                               {"foreground", color::muted},
                               {"background", panel_bg},
                               {"anchor", anchor},
                               {"justify", justify}});
    v.status.pack({{"fill", "x"}});
    v.progress = Widget::create(
        panel, "ttk::progressbar",
        {{"orient", "horizontal"}, {"mode", "determinate"}, {"maximum", 100}, {"value", 0}});
    v.progress.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"9", "0"})}});

    v.notice = Widget::create(card, "label",
                              {{"text", tr("The package is verified before installation. Store "
                                           "data and sign-in stay unchanged.")},
                               {"font", font::small},
                               {"foreground", color::subtle},
                               {"background", surface},
                               {"wraplength", WRAP},
                               {"anchor", anchor},
                               {"justify", justify}});
    v.notice.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"12", "0"})}});

    Widget buttons = Widget::create(card, "frame", {{"background", surface}});
    // Packed against the bottom of the card, so spare height opens above the buttons.
    buttons.pack({{"fill", "x"},
                  {"side", "bottom"},
                  {"pady", tk::Value(std::vector<std::string>{"18", "0"})}});
    v.primary_button = Widget::create(buttons, "button",
                                      {{"text", tr("Download and update")},
                                       {"background", color::primary},
                                       {"foreground", "#FFFFFF"},
                                       {"activebackground", color::primary_hover},
                                       {"activeforeground", "#FFFFFF"},
                                       {"relief", "flat"},
                                       {"borderwidth", 0},
                                       {"padx", 22},
                                       {"pady", 10},
                                       {"font", font::body_semibold},
                                       {"cursor", "hand2"},
                                       {"command", [weak] { begin_download(weak.lock()); }}});
    v.primary_button.configure(focus_outline(color::primary));
    v.primary_button.pack({{"side", leading}});
    // Created but not packed here, since a mandatory update must not show it. The command stays
    // the same when the label changes between "Later" and "Cancel": both close the dialog.
    v.secondary_button = Widget::create(buttons, "button",
                                        {{"text", tr("Later")},
                                         {"background", panel_bg},
                                         {"foreground", color::text},
                                         {"activebackground", color::border},
                                         {"activeforeground", color::text},
                                         {"relief", "flat"},
                                         {"borderwidth", 0},
                                         {"padx", 18},
                                         {"pady", 10},
                                         {"font", font::body},
                                         {"cursor", "hand2"},
                                         {"command", [weak] { close_dialog(weak.lock()); }}});
    v.secondary_button.configure(focus_outline(panel_bg));
    // Escape closes the dialog even for a mandatory update, which shows no second button.
    components::close_on_escape(v.window, [weak] { close_dialog(weak.lock()); });
    return v;
}

}  // namespace

DesktopUpdateDialog::DesktopUpdateDialog(const Widget& parent, du::UpdateInfo info,
                                         std::shared_ptr<const du::DesktopUpdateService> service,
                                         InstallCallback on_install) {
    auto st = std::make_shared<State>();
    st->info = std::move(info);
    st->service = std::move(service);
    st->on_install = std::move(on_install);
    // Set before build, which copies this weak pointer into the button commands.
    state_ = st;
    st->view = build(parent, st->info, state_);
    // Gives the window its owning share. Without it the State would be freed when the constructor
    // returns, as the handle holds only a weak pointer.
    st->view.window.keep("update_dialog_state", st);
    st->status = tr("Ready to download");
    if (!st->info.mandatory) {
        st->view.secondary_button.pack(
            {{"side", components::mirror::start_side()}, {"padx", components::mirror::pad(8, 0)}});
        st->secondary_shown = true;
    }

    Widget window = st->view.window;
    // Centres the dialog over the parent: a parent 1000 wide at x 200 gives 200 + 220 = 420. A
    // parent narrower than the dialog gives its own left edge instead of a negative offset.
    const int x = parent.rootx() + std::max(0, (parent.width() - WIDTH) / 2);
    window.update_idletasks();
    // Recorded in the State so that fit_height later compares against the height really in use.
    st->height = std::max(HEIGHT, window.reqheight());
    const int y = parent.rooty() + std::max(0, (parent.height() - st->height) / 2);
    window.geometry(fmt::format("{}x{}+{}+{}", WIDTH, st->height, x, y));
    window.deiconify();
    window.lift();
    take_grab(window);
}

void DesktopUpdateDialog::start_download() { begin_download(state_.lock()); }

void DesktopUpdateDialog::close() { close_dialog(state_.lock()); }

bool DesktopUpdateDialog::is_open() const { return alive(state_.lock()); }

// Reads false as soon as the window is gone, even if the cancelled worker has not ended yet;
// running_workers() covers that case.
bool DesktopUpdateDialog::downloading() const {
    const auto st = state_.lock();
    return alive(st) && st->downloading;
}

double DesktopUpdateDialog::progress() const {
    const auto st = state_.lock();
    return alive(st) ? st->progress : 0.0;
}

std::string DesktopUpdateDialog::status_text() const {
    const auto st = state_.lock();
    return alive(st) ? st->status : std::string();
}

DesktopUpdateDialog::View DesktopUpdateDialog::view() const {
    const auto st = state_.lock();
    return alive(st) ? st->view : View{};
}

int DesktopUpdateDialog::running_workers() { return g_running_workers.load(); }

}  // namespace quilvane::ui
