/*
 * Wraps one Rich Edit window and routes its keys and menu requests to the input that hosts it.
 * Creation stores the object as a window property and then replaces the window procedure; from
 * then on messages pass through `handle_message`, which either fills the shared queues and
 * notifies the input or forwards to the previous procedure. Text crosses the boundary as UTF-8
 * with "\n" breaks, and selections as code points, while the control itself works in UTF-16. The
 * handle is cleared when the window goes, whoever destroys it, and the operations check it first.
 */
#include "app/ui/win32/rich_edit_control.hpp"

#ifdef _WIN32

#include <richedit.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quilvane::ui::win32 {
namespace {

// Ties the window to its object: the window procedure is a static function and finds `this`
// through this property.
const wchar_t kSelfProperty[] = L"QuilvaneRichEditControl";

// Measures with a first call, then converts with a second. The explicit length means no terminator
// is counted, and a length of 0 is an error to the API, hence the early return. With no flags set,
// malformed UTF-8 becomes replacement characters instead of failing.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                            size);
    return wide;
}

// The same two passes as `widen`, in the other direction; a failed measurement gives an empty
// string.
std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            size, nullptr, nullptr);
    return text;
}

// The high bit of GetKeyState means "down". The state is the one that belongs to the message being
// handled, not the keyboard at this instant, so a modifier released quickly still counts.
bool key_down(int virtual_key) { return (GetKeyState(virtual_key) & 0x8000) != 0; }

// A one-line control keeps only its first line, so line breaks become blanks.
std::wstring one_line(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair is one break and gives one blank: "a\r\nb" becomes "a b", not "a  b".
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            out += L' ';
            ++i;
        } else if (text[i] == L'\r' || text[i] == L'\n') {
            out += L' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The extra element holds the terminator WM_GETTEXT writes. The result is cut to the characters
// really copied, so neither the terminator nor unused room reaches the callers.
std::wstring window_text(HWND hwnd) {
    auto length = static_cast<std::size_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::wstring buffer(length + 1, L'\0');
    auto copied = static_cast<std::size_t>(
        SendMessageW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data())));
    buffer.resize(std::min(copied, length));
    return buffer;
}

// Rich Edit counts a paragraph break as one position and a surrogate pair as two; the
// input counts code points with a break as one.
std::size_t code_points_before(std::wstring_view text, std::size_t position) {
    // `i` walks the UTF-16 text and `at` the control's positions. For "a", CR LF, an emoji and
    // "b", position 4 is reached after "a" (at 1), the break (at 2) and the pair (at 4), which
    // gives 3 code points. A position inside a pair counts the whole pair, and one past the end
    // gives the full count.
    std::size_t points = 0;
    for (std::size_t i = 0, at = 0; i < text.size() && at < position; ++points) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            i += 2;
            at += 1;
        } else if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) {
            i += 2;
            at += 2;
        } else {
            i += 1;
            at += 1;
        }
    }
    return points;
}

// The mask names only alignment and direction, so other paragraph properties stay as they are. As
// the direction is in the mask, a zero effect actively switches right-to-left off. A `justify`
// other than "center" or "right" means left.
PARAFORMAT2 paragraph_format(bool rtl, std::string_view justify) {
    PARAFORMAT2 format{};
    format.cbSize = sizeof(format);
    format.dwMask = PFM_ALIGNMENT | PFM_RTLPARA;
    format.wEffects = rtl ? PFE_RTLPARA : 0;
    format.wAlignment = justify == "center"  ? PFA_CENTER
                        : justify == "right" ? PFA_RIGHT
                                             : PFA_LEFT;
    return format;
}

// GetDpiForWindow is looked up at run time because linking to it would keep the program from
// loading on a Windows that lacks it. A result of 0 means unknown, which `font_height` accepts.
unsigned window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto get_dpi = user32 ? reinterpret_cast<GetDpiForWindowFn>(
                                reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                          : nullptr;
    if (get_dpi) return get_dpi(hwnd);
    // Windows before 10 has no per-window DPI: the screen's is the one in force.
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 0;
}

// A key without a translation is shown as it stands, so the English keys double as the fallback
// labels.
std::wstring label(const NativeContextMenu& menu, const std::string& key) {
    auto found = menu.labels.find(key);
    return widen(found != menu.labels.end() ? found->second : key);
}

// The choice's numeric value becomes the menu id, which `show_context_menu` casts back.
void append(HMENU target, UINT flags, NativeMenuChoice id, const std::wstring& text) {
    AppendMenuW(target, MF_STRING | flags, static_cast<UINT_PTR>(id), text.c_str());
}

// Takes out of the queue the character message that translating a swallowed key-down
// posted to `hwnd` (a tab, or a line break for Return), so that it reaches no window
// once the focus has moved on. Only posted messages are asked for.
bool take_translated_char(HWND hwnd, WPARAM expected) {
    const UINT flags = PM_NOYIELD | PM_QS_POSTMESSAGE;
    MSG pending{};
    // Looks before it removes: a character other than the expected one stays in the queue.
    // Control+Return translates to a line feed, so that is accepted where a carriage return is
    // expected.
    if (!PeekMessageW(&pending, hwnd, WM_CHAR, WM_CHAR, PM_NOREMOVE | flags)) return false;
    if (pending.wParam != expected && !(expected == L'\r' && pending.wParam == L'\n')) return false;
    return PeekMessageW(&pending, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE | flags) != 0;
}

// Posted to the control by itself: what was queued is handled once the control's own
// handling of the message that queued it has returned.
UINT handle_queue_message() {
    // Registered once and then reused. Registration gives 0 on failure, which `handle_message` has
    // to rule out because 0 is also WM_NULL.
    static const UINT message = RegisterWindowMessageW(L"QuilvaneRichEditHandleQueue");
    return message;
}

}  // namespace

// ES_WANTRETURN lets Return insert a line break in a multi-line control; a one-line control
// scrolls sideways instead.
DWORD rich_edit_style(const NativeTextOptions& options) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    if (options.justify == "right") style |= ES_RIGHT;
    if (options.justify == "center") style |= ES_CENTER;
    style |= options.multiline ? (ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL)
                               : ES_AUTOHSCROLL;
    return style;
}

// These flags are set at creation only; a later change of direction goes through
// `apply_paragraph_format`, which alters the paragraphs and not the window.
DWORD rich_edit_extended_style(const NativeTextOptions& options) {
    DWORD style = WS_EX_CLIENTEDGE;
    if (options.rtl) style |= WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
    return style;
}

// Integer arithmetic keeps the rounding exact. 10 points at 96 dpi give 960 / 72 = 13 rest 24, so
// -13. Exact halves go to the even number: 9 points at 100 dpi are 12.5 and give -12, at 108 dpi
// 13.5 and give -14. The negative sign asks CreateFontW for character height rather than cell
// height.
int font_height(int points, unsigned dpi) {
    if (dpi == 0) dpi = 96;
    dpi = std::max(dpi, 72u);
    long long scaled = static_cast<long long>(points) * dpi;
    long long magnitude = scaled < 0 ? -scaled : scaled;
    long long whole = magnitude / 72, rest = magnitude % 72;
    if (rest * 2 > 72 || (rest * 2 == 72 && whole % 2 == 1)) ++whole;
    return static_cast<int>(scaled < 0 ? whole : -whole);
}

// For a keyboard request on a control at {100, 200, 300, 230}, a quarter of the width is 50,
// capped at 24, so the menu opens at (124, 226).
std::pair<int, int> context_menu_position(std::int64_t packed, const std::array<int, 4>& rect) {
    if (packed == -1) {
        int width = rect[2] - rect[0];
        return {rect[0] + std::min(24, std::max(4, width / 4)), rect[3] - 4};
    }
    auto bits = static_cast<std::uint64_t>(packed);
    // Sign extension matters on monitors left of or above the primary one, where coordinates are
    // negative: 0xFFF0 becomes -16.
    auto half = [](std::uint64_t value) {
        auto low = static_cast<int>(value & 0xFFFF);
        return low >= 0x8000 ? low - 0x10000 : low;
    };
    return {half(bits), half(bits >> 16)};
}

HMENU build_context_menu(const NativeContextMenu& menu, bool clipboard_has_text) {
    HMENU popup = CreatePopupMenu();
    if (!popup) return nullptr;
    auto grayed = [](bool enabled) { return enabled ? MF_ENABLED : MF_GRAYED; };
    append(popup, grayed(menu.can_undo), NativeMenuChoice::undo, label(menu, "Undo"));
    append(popup, grayed(menu.can_redo), NativeMenuChoice::redo, label(menu, "Redo"));
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    append(popup, grayed(menu.cut), NativeMenuChoice::cut, label(menu, "Cut"));
    append(popup, grayed(menu.copy), NativeMenuChoice::copy, label(menu, "Copy"));
    // Paste needs both the input's permission and text on the clipboard.
    append(popup, grayed(menu.paste && clipboard_has_text), NativeMenuChoice::paste,
           label(menu, "Paste"));
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    append(popup, grayed(menu.select_all), NativeMenuChoice::select_all, label(menu, "Select all"));
    append(popup, grayed(menu.clear), NativeMenuChoice::clear, label(menu, "Clear field"));
    if (!menu.direction_submenu) return popup;
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    HMENU directions = CreatePopupMenu();
    // Without a submenu the editing entries are still usable, so the menu is returned as it is.
    if (!directions) return popup;
    auto checked = [&](const char* mode) {
        return menu.direction_mode == mode ? MF_CHECKED : MF_UNCHECKED;
    };
    append(directions, checked("auto"), NativeMenuChoice::direction_auto,
           label(menu, "Automatic direction"));
    append(directions, checked("rtl"), NativeMenuChoice::direction_rtl,
           label(menu, "Right to left"));
    append(directions, checked("ltr"), NativeMenuChoice::direction_ltr,
           label(menu, "Left to right"));
    // Attaching the submenu hands it to `popup`; it must not be destroyed separately afterwards.
    AppendMenuW(popup, MF_STRING | MF_POPUP, reinterpret_cast<UINT_PTR>(directions),
                label(menu, "Text direction").c_str());
    return popup;
}

RichEditControl::RichEditControl(HWND parent, int width, int height,
                                 const NativeTextOptions& options, NativeTextQueues& queues,
                                 HasCallbacks has_callbacks)
    : multiline_(options.multiline), queues_(queues), has_callbacks_(std::move(has_callbacks)) {
    // Loading this library registers the RICHEDIT50W class, so it has to come before the window is
    // created.
    if (!LoadLibraryW(L"Msftedit.dll"))
        throw std::runtime_error("The Rich Edit library could not be loaded.");
    hwnd_ = CreateWindowExW(rich_edit_extended_style(options), L"RICHEDIT50W",
                            widen(options.initial_text).c_str(), rich_edit_style(options), 0, 0,
                            std::max(width, 1), std::max(height, 1), parent, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) throw std::runtime_error("The Rich Edit control could not be created.");
    try {
        // The property must be in place before the procedure is swapped, because
        // `hooked_procedure` sends messages of a window without it to DefWindowProcW, past the
        // Rich Edit code.
        if (!SetPropW(hwnd_, kSelfProperty, this))
            throw std::runtime_error("The Rich Edit control could not be hooked.");
        previous_procedure_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RichEditControl::hooked_procedure)));
        if (!previous_procedure_)
            throw std::runtime_error("The Rich Edit control could not be hooked.");
        if (!options.multiline && !options.show.empty()) {
            std::wstring mask = widen(options.show);
            // A mask outside the basic plane has no single UTF-16 unit: never show plainly.
            wchar_t first =
                mask.empty() || (mask[0] >= 0xD800 && mask[0] < 0xE000) ? L'*' : mask[0];
            SendMessageW(hwnd_, EM_SETPASSWORDCHAR, first, 0);
        }
        set_font(options);
        apply_paragraph_format(options.rtl, options.justify);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the window and font are released
        // here.
        destroy();
        throw;
    }
}

RichEditControl::~RichEditControl() { destroy(); }

// The old procedure goes back first, so the WM_NCDESTROY caused by DestroyWindow does not pass
// through `handle_message`. The font is checked apart from the window because a window destroyed
// with its parent leaves only the font to delete, and it goes last since the window uses it until
// then.
void RichEditControl::destroy() {
    if (hwnd_) {
        if (previous_procedure_)
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_procedure_));
        RemovePropW(hwnd_, kSelfProperty);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        previous_procedure_ = nullptr;
    }
    if (font_) {
        DeleteObject(font_);
        font_ = nullptr;
    }
}

// WM_SETFONT does not take ownership, so `font_` has to live as long as the window. The
// constructor calls this once; an earlier font would not be deleted here. If no font can be made,
// the control keeps its default one.
void RichEditControl::set_font(const NativeTextOptions& options) {
    int height = font_height(options.font_size, window_dpi(hwnd_));
    std::wstring family = widen(options.font_family.empty() ? "Segoe UI" : options.font_family);
    font_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, family.c_str());
    if (font_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

LRESULT CALLBACK RichEditControl::hooked_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                   LPARAM lparam) {
    auto* self = static_cast<RichEditControl*>(GetPropW(hwnd, kSelfProperty));
    // Nothing of `self` after the call: handling a queued key may have destroyed it.
    if (self && self->hwnd_ == hwnd) return self->handle_message(message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT RichEditControl::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    // The posted message arrives here with the menu position already queued; no character is due,
    // hence 0.
    if (message != 0 && message == handle_queue_message()) return queued(0);
    switch (message) {
        case WM_CONTEXTMENU:
            // The window's default handling turns the key-up of a menu key we already
            // queued into a second request: one press, one menu.
            if (lparam == -1 && keyboard_menu_queued_) {
                keyboard_menu_queued_ = false;
                return 0;
            }
            // The cast to DWORD keeps a mouse position non-negative in 64 bits, so it stays
            // distinct from the keyboard's -1 even when its coordinates are negative.
            queues_.context_menu_positions.push_back(
                lparam == -1 ? -1 : static_cast<std::int64_t>(static_cast<DWORD>(lparam)));
            // Sent from inside the control's own handling of a click or key, which the
            // input's handling (a menu, perhaps the control's end) must not run within.
            // A posted message comes before the next input.
            PostMessageW(hwnd_, handle_queue_message(), 0, 0);
            return 0;
        case WM_CHAR:
            // A key-down swallowed before the message loop had translated it: the tab or
            // line break it carries must not reach the control either.
            if (swallow_char_ != 0 &&
                (wparam == swallow_char_ || (swallow_char_ == L'\r' && wparam == L'\n'))) {
                swallow_char_ = 0;
                return 0;
            }
            // Another character came instead, so the expected one is given up; otherwise a later,
            // genuine tab or line break would vanish.
            swallow_char_ = 0;
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            // Both flags belong to the previous key press and must not affect this one.
            swallow_char_ = 0;
            keyboard_menu_queued_ = false;
            bool shift = key_down(VK_SHIFT);
            if (message == WM_KEYDOWN && wparam == VK_TAB) {
                // The queued value is true when Shift is held, which lets the input tell Shift+Tab
                // from Tab.
                queues_.focus_moves.push_back(shift);
                return queued(L'\t');
            }
            // F10 arrives as a system key.
            if ((message == WM_KEYDOWN && wparam == VK_APPS) || (wparam == VK_F10 && shift)) {
                queues_.context_menu_positions.push_back(-1);
                keyboard_menu_queued_ = true;
                return queued(0);
            }
            if (message == WM_KEYDOWN && wparam == VK_RETURN) {
                bool control = key_down(VK_CONTROL);
                const char* sequence = control ? "<Control-Return>" : "<Return>";
                // Plain Return in a multi-line control is left to Rich Edit as a line break.
                // Otherwise the key is swallowed only if the input has a callback for the
                // sequence; with none it falls through to the control.
                if ((control || !multiline_) && has_callbacks_ && has_callbacks_(sequence)) {
                    queues_.sequences.emplace_back(sequence);
                    return queued(L'\r');
                }
            }
            break;
        }
        case WM_NCDESTROY: {
            // Destroyed with its parent (also from inside `queued`, whose caller then
            // touches nothing more): forget the handle so no later call reaches a window
            // that Windows may hand out again.
            HWND hwnd = hwnd_;
            WNDPROC previous = previous_procedure_;
            RemovePropW(hwnd, kSelfProperty);
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
            hwnd_ = nullptr;
            previous_procedure_ = nullptr;
            return CallWindowProcW(previous, hwnd, message, wparam, lparam);
        }
        default:
            break;
    }
    // Members are read before the call and none after it, since the control's own handling can
    // send further messages, among them the one that ends the window.
    return CallWindowProcW(previous_procedure_, hwnd_, message, wparam, lparam);
}

LRESULT RichEditControl::queued(WPARAM translated) {
    // The character is normally in the queue already and is removed there. If it is not, it is
    // remembered for the WM_CHAR case. This must happen before the notification, after which no
    // member may be touched.
    if (translated != 0 && !take_translated_char(hwnd_, translated)) swallow_char_ = translated;
    // Last: the input handles the queue now (it may move the focus, so the keys behind
    // this one go to the next field, or destroy this control).
    notify_queued(queues_);
    return 0;
}

// CR LF pairs and single CRs both become "\n", so callers see one kind of line break.
std::string RichEditControl::text() const {
    if (!hwnd_) return {};
    std::wstring raw = window_text(hwnd_), out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == L'\r') {
            if (i + 1 < raw.size() && raw[i + 1] == L'\n') ++i;
            out += L'\n';
        } else {
            out += raw[i];
        }
    }
    return narrow(out);
}

void RichEditControl::set_text(std::string_view text) {
    if (!hwnd_) return;
    std::wstring wide = widen(text);
    SendMessageW(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    // The copy of `justify_` is needed: `apply_paragraph_format` assigns to that member while
    // still reading its argument, and a view of the member itself could be left dangling. The call
    // also puts the caret at the end of the new text.
    apply_paragraph_format(rtl_, std::string(justify_));
}

// EM_GETSEL answers in the control's own positions, so both ends are converted against the full
// text. Each call therefore copies the whole content.
std::pair<std::size_t, std::size_t> RichEditControl::selection() const {
    if (!hwnd_) return {0, 0};
    DWORD start = 0, end = 0;
    SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    if (start > end) std::swap(start, end);
    std::wstring raw = window_text(hwnd_);
    return {code_points_before(raw, start), code_points_before(raw, end)};
}

void RichEditControl::select_all() {
    if (hwnd_) SendMessageW(hwnd_, EM_SETSEL, 0, -1);
}

void RichEditControl::copy_selection() {
    if (!hwnd_) return;
    auto [start, end] = selection();
    // An empty selection sends nothing, which leaves the clipboard as it was.
    if (start != end) SendMessageW(hwnd_, WM_COPY, 0, 0);
}

void RichEditControl::replace_selection(std::string_view text) {
    if (!hwnd_) return;
    std::wstring wide = widen(text);
    if (!multiline_) wide = one_line(wide);
    // TRUE makes the replacement undoable. With nothing selected, the text is inserted at the
    // caret.
    SendMessageW(hwnd_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

bool RichEditControl::can_undo() const {
    return hwnd_ && SendMessageW(hwnd_, EM_CANUNDO, 0, 0) != 0;
}

bool RichEditControl::can_redo() const {
    return hwnd_ && SendMessageW(hwnd_, EM_CANREDO, 0, 0) != 0;
}

void RichEditControl::undo() {
    if (hwnd_) SendMessageW(hwnd_, EM_UNDO, 0, 0);
}

void RichEditControl::redo() {
    if (hwnd_) SendMessageW(hwnd_, EM_REDO, 0, 0);
}

void RichEditControl::set_enabled(bool enabled) {
    if (hwnd_) EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

// The format is remembered even without a window. EM_SETPARAFORMAT acts on the selected
// paragraphs, so everything is selected first and the caret is then set to the end; the user's
// selection is lost.
void RichEditControl::apply_paragraph_format(bool rtl, std::string_view justify) {
    rtl_ = rtl;
    justify_ = std::string(justify);
    if (!hwnd_) return;
    PARAFORMAT2 format = paragraph_format(rtl, justify);
    SendMessageW(hwnd_, EM_SETSEL, 0, -1);
    SendMessageW(hwnd_, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    auto length = SendMessageW(hwnd_, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(hwnd_, EM_SETSEL, static_cast<WPARAM>(length), -1);
}

void RichEditControl::scroll_lines(int lines) {
    // Positive values scroll down, negative ones up.
    if (hwnd_) SendMessageW(hwnd_, EM_LINESCROLL, 0, lines);
}

void RichEditControl::focus() {
    if (hwnd_) SetFocus(hwnd_);
}

void RichEditControl::resize(int width, int height) {
    // The size is kept to at least 1 by 1, as a frame not yet laid out may report less.
    if (hwnd_) MoveWindow(hwnd_, 0, 0, std::max(width, 1), std::max(height, 1), TRUE);
}

std::array<int, 4> RichEditControl::screen_rect() const {
    RECT rect{};
    if (hwnd_) GetWindowRect(hwnd_, &rect);
    return {static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
            static_cast<int>(rect.bottom)};
}

// Blocks until the menu closes. `on_choice` gets `none` when there is no window, no menu or no
// selection made.
void RichEditControl::show_context_menu(int screen_x, int screen_y, const NativeContextMenu& menu,
                                        std::function<void(NativeMenuChoice)> on_choice) {
    auto choose = [&](NativeMenuChoice choice) {
        if (on_choice) on_choice(choice);
    };
    if (!hwnd_) return choose(NativeMenuChoice::none);
    HMENU popup = build_context_menu(menu, IsClipboardFormatAvailable(CF_UNICODETEXT) != 0);
    if (!popup) return choose(NativeMenuChoice::none);
    // The top-level window owns the menu, so the menu does not depend on this control's window
    // while it is open.
    HWND owner = GetAncestor(hwnd_, GA_ROOT);
    if (!owner) owner = hwnd_;
    // Windows closes a popup on a click elsewhere only if its owner is in the foreground; the
    // empty message posted afterwards completes that known pattern.
    SetForegroundWindow(owner);
    int id = static_cast<int>(TrackPopupMenuEx(
        popup, TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_RETURNCMD, screen_x, screen_y, owner, nullptr));
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(popup);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed. Ids run
    // from 1 to 10, and anything else counts as `none`.
    choose(id >= 1 && id <= 10 ? static_cast<NativeMenuChoice>(id) : NativeMenuChoice::none);
}

}  // namespace quilvane::ui::win32

#endif  // _WIN32
