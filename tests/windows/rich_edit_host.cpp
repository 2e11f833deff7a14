// Host program for the Rich Edit control under Windows (or Wine): builds the control in
// a real window, drives it with real window messages and prints "N passed, N failed".
#include <windows.h>

#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/win32/rich_edit_control.hpp"

using namespace quilvane::ui::win32;
using quilvane::ui::components::NativeContextMenu;
using quilvane::ui::components::NativeMenuChoice;
using quilvane::ui::components::NativeTextOptions;
using quilvane::ui::components::NativeTextQueues;

namespace {

// check() updates both counters for the whole run; main prints them at the end and turns a
// non-zero failed into exit code 1.
int passed = 0, failed = 0;

// A failed check prints its message and returns, so the code after it still runs. One run can
// report several failures, and a later step must not assume an earlier check held.
void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

// Both values must deduce to the same T, which is why callers spell out std::string("ab"),
// DWORD{0} or LONG{FW_NORMAL} instead of passing bare literals.
template <typename T>
void check_eq(const T& got, const T& want, const std::string& what) {
    check(got == want, what);
}

// Set by main before the first test. Built uses it as a default argument, which is evaluated at
// the call, so a Built made after main has created the window gets the real handle.
HWND parent_window = nullptr;

// Drains the thread's queue without waiting and returns once it is empty. A character message that
// TranslateMessage posts for a key-down lands in the same queue, so this loop delivers it too.
void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Posted key messages do not change the thread's key state, yet TranslateMessage and GetKeyState
// read it. The modifiers therefore have to be written into that table by hand.
void set_modifiers(bool shift, bool control) {
    BYTE state[256];
    // Reads the current table first, so that writing it back leaves the other keys as they were.
    GetKeyboardState(state);
    // The high bit, 0x80, marks a key as down. The generic and the left-hand key are set together
    // so that both ways of asking give the same answer.
    state[VK_SHIFT] = state[VK_LSHIFT] = shift ? 0x80 : 0;
    state[VK_CONTROL] = state[VK_LCONTROL] = control ? 0x80 : 0;
    SetKeyboardState(state);
}

// A key press as the message loop sees it: key-down posted, translated into its
// character message by TranslateMessage, then the key-up.
void press(HWND hwnd, UINT key, bool shift = false, bool control = false, bool system = false) {
    // The modifiers stay set until both pumps are done, because the state is read while the
    // messages are handled and not when they are posted. They are cleared at the end so they
    // cannot leak into the next press.
    set_modifiers(shift, control);
    // The scan code sits in bits 16 to 23 of lParam, with the repeat count of 1 below it. For Tab,
    // scan code 0x0F, the key-down carries 0x000F0001 and the key-up 0xC00F0001, whose top two
    // bits say "was down" and "is being released".
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(hwnd, system ? WM_SYSKEYDOWN : WM_KEYDOWN, key, scan | 1);
    // Lets the key-down and the character made from it be handled completely before the key-up is
    // posted.
    pump();
    PostMessageW(hwnd, system ? WM_SYSKEYUP : WM_KEYUP, key, scan | 0xC0000001);
    pump();
    set_modifiers(false, false);
}

// Sends characters straight to the window procedure, past the queue and without a key-down, so
// this exercises plain text entry and not the handling of keys.
void type(HWND hwnd, const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(hwnd, WM_CHAR, c, 1);
}

// One control with the queues it fills and the callback sequences it may report. The constructor's
// lambda captures this, so an object must stay at its address: it cannot be copied or moved and
// still work, which is why Fields keeps these behind unique_ptr.
struct Built {
    // Declared before control, as bound is: members are destroyed in reverse order, so the queues
    // and the list outlive the control that refers to them.
    NativeTextQueues queues;
    std::vector<std::string> bound;
    RichEditControl control;
    Built(const NativeTextOptions& options, std::vector<std::string> callbacks,
          HWND parent = parent_window)
        : bound(std::move(callbacks)),
          control(parent, 200, 60, options, queues, [this](std::string_view sequence) {
              // A sequence counts as bound on an exact match, so "<Return>" does not cover
              // "<Control-Return>".
              for (auto& s : bound)
                  if (s == sequence) return true;
              return false;
          }) {}
};

unsigned dpi_of(HWND hwnd) {
    using Fn = UINT(WINAPI*)(HWND);
    // GetDpiForWindow is missing from older Windows versions, so it is looked up at run time;
    // linking to it directly would keep the program from starting there. A null result leads to
    // the screen's DPI below.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (fn) return fn(hwnd);
    HDC dc = GetDC(nullptr);
    unsigned dpi = static_cast<unsigned>(GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(nullptr, dc);
    return dpi;
}

// Teardown must hand the window back to its own procedure before it is destroyed.
WNDPROC class_procedure = nullptr;
// These are globals because a hook procedure receives no context pointer of its own.
bool procedure_restored_at_destroy = false;
HWND watched = nullptr;
// A CBT hook is called with HCBT_DESTROYWND while the window still exists, the last moment its
// procedure can be read. Other windows destroyed meanwhile, such as children, are ignored by
// comparing with watched.
LRESULT CALLBACK watch_destroy(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_DESTROYWND && reinterpret_cast<HWND>(wparam) == watched)
        procedure_restored_at_destroy =
            reinterpret_cast<WNDPROC>(GetWindowLongPtrW(watched, GWLP_WNDPROC)) == class_procedure;
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

void pure_functions() {
    struct HeightCase {
        int points;
        unsigned dpi;
        int height;
    };
    // Heights are points * dpi / 72, negative because LOGFONT then takes them as character height.
    // 10pt at 96 gives 13.33, so -13. Halves go to the even number: 9pt at 100 is 12.5 and gives
    // -12, at 108 it is 13.5 and gives -14. DPI 0 must act like 96, and DPI 50 must give -10, the
    // height at 72, not -7.
    for (auto c : {HeightCase{10, 96, -13}, HeightCase{10, 120, -17}, HeightCase{10, 0, -13},
                   HeightCase{10, 50, -10}, HeightCase{9, 100, -12}, HeightCase{9, 108, -14},
                   HeightCase{12, 144, -24}})
        check_eq(font_height(c.points, c.dpi), c.height,
                 "font height " + std::to_string(c.points) + "pt at " + std::to_string(c.dpi));

    struct PositionCase {
        // Low word x, high word y, both signed 16-bit, as WM_CONTEXTMENU packs them; -1 as a whole
        // means the keyboard asked and there is no pointer position.
        std::int64_t packed;
        std::array<int, 4> rect;
        std::pair<int, int> at;
    };
    // 0xFFF0 must read as -16, as happens on a monitor left of or above the primary one. For -1
    // the menu goes near the control's lower left corner: widths 200, 40 and 8 expect offsets 24,
    // 10 and 4 from the left, which fits a quarter of the width held between 4 and 24, and y is 4
    // above the bottom.
    for (auto c : {PositionCase{(100 << 16) | 0xFFF0, {}, {-16, 100}},
                   PositionCase{(0xFFF0LL << 16) | 5, {}, {5, -16}},
                   PositionCase{(300 << 16) | 200, {}, {200, 300}},
                   PositionCase{-1, {100, 200, 300, 230}, {124, 226}},
                   PositionCase{-1, {100, 200, 108, 230}, {104, 226}},
                   PositionCase{-1, {100, 200, 140, 230}, {110, 226}}})
        check(context_menu_position(c.packed, c.rect) == c.at,
              "menu position for " + std::to_string(c.packed));
}

void creation_combinations() {
    // The absent masks are needed because ES_LEFT is 0: left alignment has no bit to look for and
    // shows just by ES_RIGHT and ES_CENTER being missing.
    struct Case {
        const char* name;
        NativeTextOptions options;
        DWORD style, absent_style, ex_style, absent_ex_style;
        WORD alignment;
        wchar_t password;
    };
    // Rich Edit shows WS_VSCROLL only while the text overflows: checked in the style it is
    // asked for, and on the window once the text is long.
    const DWORD multi = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
    // Bits expected in every case; each row adds its alignment and its single-line or multiline
    // set.
    const DWORD base = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    const DWORD rtl_ex = WS_EX_LAYOUTRTL | WS_EX_RTLREADING | WS_EX_RIGHT;
    // Fields a row leaves out take the option defaults, so the last row's ES_RIGHT also pins down
    // the default justification. The password row gives two characters in show and expects the
    // first alone; the last row expects show to have no effect on multiline text.
    std::vector<Case> cases = {
        {"one line rtl right",
         {.rtl = true, .justify = "right", .initial_text = "سلام"},
         base | ES_RIGHT | ES_AUTOHSCROLL,
         ES_CENTER | ES_MULTILINE,
         WS_EX_CLIENTEDGE | rtl_ex,
         0,
         PFA_RIGHT,
         0},
        {"one line ltr left",
         {.rtl = false, .justify = "left", .initial_text = "abc"},
         base | ES_AUTOHSCROLL,
         ES_RIGHT | ES_CENTER | ES_MULTILINE,
         WS_EX_CLIENTEDGE,
         rtl_ex,
         PFA_LEFT,
         0},
        {"one line rtl center",
         {.rtl = true, .justify = "center"},
         base | ES_CENTER | ES_AUTOHSCROLL,
         ES_RIGHT | ES_MULTILINE,
         WS_EX_CLIENTEDGE | rtl_ex,
         0,
         PFA_CENTER,
         0},
        {"multiline rtl right",
         {.multiline = true, .rtl = true, .justify = "right"},
         base | ES_RIGHT | multi,
         ES_AUTOHSCROLL,
         WS_EX_CLIENTEDGE | rtl_ex,
         0,
         PFA_RIGHT,
         0},
        {"multiline ltr center",
         {.multiline = true, .rtl = false, .justify = "center"},
         base | ES_CENTER | multi,
         ES_RIGHT | ES_AUTOHSCROLL,
         WS_EX_CLIENTEDGE,
         rtl_ex,
         PFA_CENTER,
         0},
        {"password",
         {.rtl = false, .justify = "left", .show = "•x", .initial_text = "secret"},
         base | ES_AUTOHSCROLL,
         ES_MULTILINE,
         WS_EX_CLIENTEDGE,
         rtl_ex,
         PFA_LEFT,
         L'•'},
        {"multiline ignores show",
         {.multiline = true, .rtl = false, .show = "*"},
         base | ES_RIGHT | multi,
         0,
         WS_EX_CLIENTEDGE,
         rtl_ex,
         PFA_RIGHT,
         0},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        // Added just for the comparison with the requested style. The check on the live window
        // uses c.style without it, since the bit is gone there while the text fits.
        DWORD scroll = c.options.multiline ? WS_VSCROLL : 0;
        check_eq(rich_edit_style(c.options), c.style | scroll, name + ": style asked for");
        check_eq(rich_edit_extended_style(c.options), c.ex_style, name + ": extended style");
        // Lives outside the inner block so the handle can still be queried after the control that
        // made the font has been destroyed.
        HFONT font = nullptr;
        {
            Built built(c.options, {});
            HWND hwnd = built.control.hwnd();
            check(
                hwnd != nullptr && built.control.handle() == reinterpret_cast<std::uintptr_t>(hwnd),
                name + ": window made");
            wchar_t class_name[64] = {};
            GetClassNameW(hwnd, class_name, 64);
            check(lstrcmpiW(class_name, L"RICHEDIT50W") == 0, name + ": class");
            // The live window is tested by masks and not for equality, because the control may
            // carry further style bits of its own.
            auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
            auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
            check_eq(style & c.style, c.style, name + ": style bits");
            check_eq(style & c.absent_style, DWORD{0}, name + ": absent style bits");
            check_eq(ex & c.ex_style, c.ex_style, name + ": extended style bits");
            check_eq(ex & c.absent_ex_style, DWORD{0}, name + ": absent extended style bits");

            PARAFORMAT2 format{};
            format.cbSize = sizeof(format);
            SendMessageW(hwnd, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
            check_eq(format.wAlignment, c.alignment, name + ": paragraph alignment");
            check_eq((format.wEffects & PFE_RTLPARA) != 0, c.options.rtl,
                     name + ": paragraph direction");

            font = built.control.font();
            LOGFONTW logical{};
            // GetObjectW returns the number of bytes it wrote, so a full LOGFONTW proves that the
            // handle is a font.
            check(font && GetObjectW(font, sizeof(logical), &logical) == sizeof(logical),
                  name + ": font made");
            // None of the rows sets font_size, so this also fixes the default at 10 points.
            check_eq(logical.lfHeight, static_cast<LONG>(font_height(10, dpi_of(hwnd))),
                     name + ": font height at the window's DPI");
            check_eq(logical.lfWeight, LONG{FW_NORMAL}, name + ": normal weight");
            check(std::wstring(logical.lfFaceName) == L"Segoe UI", name + ": family");
            check_eq(logical.lfQuality, BYTE{CLEARTYPE_QUALITY}, name + ": quality");
            // Wine's Rich Edit answers WM_GETFONT with 0, so the font is read back from the
            // control's default character format.
            CHARFORMAT2W chars{};
            chars.cbSize = sizeof(chars);
            SendMessageW(hwnd, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&chars));
            check(std::wstring(chars.szFaceName) == L"Segoe UI",
                  name + ": the control took the font");
            // yHeight is in twips, 1440 to the inch. At 96 DPI a 10pt font is 13 pixels high,
            // which makes 13 * 1440 / 96 = 195 and not the 200 that 10 points would be: the
            // expected value follows the rounded pixel height.
            check_eq(chars.yHeight,
                     static_cast<LONG>(MulDiv(-logical.lfHeight, 1440, dpi_of(hwnd))),
                     name + ": the control's character height");

            check_eq(static_cast<wchar_t>(SendMessageW(hwnd, EM_GETPASSWORDCHAR, 0, 0)), c.password,
                     name + ": password character");
            check_eq(built.control.text(), c.options.initial_text, name + ": initial text");
            std::size_t length = 0;
            // Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx.
            // The Arabic word in the first row has 8 bytes but 4 characters, and the selection is
            // expected at 4.
            for (unsigned char byte : c.options.initial_text) length += (byte & 0xC0) != 0x80;
            check(built.control.selection() == std::pair<std::size_t, std::size_t>{length, length},
                  name + ": caret at the end, nothing selected");

            // The class still holds the original procedure, while the window's own value shows the
            // hook. A difference between the two proves the hook is installed, and watch_destroy
            // later wants them equal again.
            class_procedure = reinterpret_cast<WNDPROC>(GetClassLongPtrW(hwnd, GCLP_WNDPROC));
            check(
                reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)) != class_procedure,
                name + ": window procedure hooked");
            // The handle and the flag must be set before the hook goes in. A result left from the
            // previous row would otherwise pass for this one.
            watched = hwnd;
            procedure_restored_at_destroy = false;
            // Limited to this thread, which needs no module handle, and kept installed just around
            // destroy().
            HHOOK hook = SetWindowsHookExW(WH_CBT, watch_destroy, nullptr, GetCurrentThreadId());
            // Destroyed by an explicit call and not by leaving the block, so that the object is
            // still there to be questioned; its destructor then runs on a control that is already
            // torn down.
            built.control.destroy();
            UnhookWindowsHookEx(hook);
            check(procedure_restored_at_destroy, name + ": procedure restored before destroy");
            check(!IsWindow(hwnd) && built.control.hwnd() == nullptr, name + ": window destroyed");
            check(built.control.text().empty(), name + ": operations after teardown do nothing");
        }
        // GetObjectType returns 0 for a handle that no longer names a GDI object. By now both
        // destroy() and the destructor have run, so the font has to be gone whichever of them
        // frees it.
        check_eq(GetObjectType(font), DWORD{0}, name + ": font deleted");
    }

    {
        // A parent of its own, so that destroying it leaves the main window and the later tests
        // alone.
        HWND own_parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        NativeTextQueues queues;
        RichEditControl orphaned(own_parent, 50, 20, {}, queues, nullptr);
        HWND hwnd = orphaned.hwnd();
        // Windows destroys the child together with its parent, without a call to destroy(). The
        // control has to notice this from its messages and drop the handle.
        DestroyWindow(own_parent);
        check(!IsWindow(hwnd) && orphaned.hwnd() == nullptr && orphaned.handle() == 0,
              "destroyed with its parent, the control forgets its window");
        orphaned.set_text("x");
        check(orphaned.text().empty(), "and later calls do nothing");
    }

    NativeTextQueues queues;
    bool threw = false;
    // Just std::runtime_error and types derived from it count as a refusal; another exception
    // would leave the function and end the run.
    try {
        RichEditControl orphan(nullptr, 10, 10, {}, queues, nullptr);
    } catch (const std::runtime_error&) {
        threw = true;
    }
    check(threw, "a child without a parent is refused");
}

void keys_one_line() {
    // Return is bound and Control-Return is not, so both outcomes can be tested on the same
    // control.
    Built built({.rtl = true, .justify = "right"}, {"<Return>"});
    HWND hwnd = built.control.hwnd();
    auto& q = built.queues;
    type(hwnd, L"ab");
    check_eq(built.control.text(), std::string("ab"), "typed text arrives");

    press(hwnd, VK_TAB);
    press(hwnd, VK_TAB, true);
    // true stands for a backwards move. Nothing in this function empties the queues, so the later
    // checks count on top of the earlier entries.
    check(q.focus_moves == std::vector<bool>{false, true}, "Tab and Shift+Tab queue focus moves");
    press(hwnd, VK_RETURN);
    check(q.sequences == std::vector<std::string>{"<Return>"}, "Return with a callback queued");
    press(hwnd, VK_RETURN, false, true);
    // Still 1, the entry from the plain Return before it.
    check(q.sequences.size() == 1, "Control-Return without a callback is not queued");
    check_eq(built.control.text(), std::string("ab"), "no tab or line break leaks in");

    press(hwnd, VK_APPS);
    // Windows' default handling of the Apps key-up sends the control a keyboard menu
    // request of its own (Wine's does not): one press still gives one menu.
    SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
    check(q.context_menu_positions == std::vector<std::int64_t>{-1}, "Apps key: one menu at -1");
    // F10 is a system key and arrives as WM_SYSKEYDOWN, hence the last argument. Shift+F10 is the
    // keyboard's other way to ask for a menu.
    press(hwnd, VK_F10, true, false, true);
    check(q.context_menu_positions.size() == 2 && q.context_menu_positions[1] == -1,
          "Shift+F10: one menu at -1");
    press(hwnd, VK_F10, false, false, true);
    check(q.context_menu_positions.size() == 2, "F10 alone opens no menu");
    // Packs x = 0xFFF0 and y = 100, which must come back as -16 and 100. The rectangle passed to
    // context_menu_position is empty because it matters just for keyboard requests.
    SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(0xFFF0, 100));
    check(q.context_menu_positions.size() == 3 &&
              context_menu_position(q.context_menu_positions[2], {}) == std::pair{-16, 100},
          "right button queues the pointer position");

    // A character message on its own (not from a swallowed key) still types.
    SendMessageW(hwnd, WM_CHAR, L'c', 1);
    check_eq(built.control.text(), std::string("abc"), "later characters type normally");

    // A second control with nothing bound, to show that Return is taken from the control just when
    // a callback wants it.
    Built plain({.rtl = false, .justify = "left"}, {});
    type(plain.control.hwnd(), L"x");
    press(plain.control.hwnd(), VK_RETURN);
    check(plain.queues.sequences.empty(), "Return without a callback goes to the control");
}

void keys_multiline() {
    // Plain Return is bound here as well, yet in a multiline control it must still break the line;
    // the Control variant is the one that reaches the callback.
    Built built({.multiline = true, .rtl = true}, {"<Return>", "<Control-Return>"});
    HWND hwnd = built.control.hwnd();
    type(hwnd, L"a");
    press(hwnd, VK_RETURN);
    type(hwnd, L"b");
    check(built.queues.sequences.empty(), "multiline plain Return is not queued");
    check_eq(built.control.text(), std::string("a\nb"), "multiline plain Return breaks the line");
    press(hwnd, VK_RETURN, false, true);
    check(built.queues.sequences == std::vector<std::string>{"<Control-Return>"},
          "multiline Control-Return with a callback queued");
    press(hwnd, VK_TAB);
    check_eq(built.control.text(), std::string("a\nb"), "nothing more typed by Ctrl+Return or Tab");
}

// Real input for SendInput: letters as Unicode packets; <Tab>, <Return>, <Apps>, <F24> as
// keys, with "S-" or "C-" for Shift or Control held; <RClick> a right click at `click`.
std::vector<INPUT> real_input(std::string_view keys, POINT click) {
    std::vector<INPUT> out;
    // Appends one key transition. With ch set, the event is a Unicode packet: wVk is 0 and wScan
    // carries the character. Otherwise wScan is the key's hardware scan code.
    auto key = [&](WORD vk, wchar_t ch, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = ch ? ch : static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = (ch ? KEYEVENTF_UNICODE : 0) | (up ? KEYEVENTF_KEYUP : 0);
        out.push_back(in);
    };
    auto tap = [&](WORD vk, wchar_t ch) {
        key(vk, ch, false);
        key(vk, ch, true);
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '<') {
            // The byte is widened directly to one UTF-16 unit, so literal text in `keys` has to be
            // ASCII.
            tap(0, static_cast<wchar_t>(keys[i]));
            continue;
        }
        // Needs a closing '>' for each '<'. In "b<C-Return>c", i is 1 and end is 10, so name is
        // the 8 characters "C-Return"; i then moves to the '>' and the loop goes on with 'c'.
        std::size_t end = keys.find('>', i);
        std::string_view name = keys.substr(i + 1, end - i - 1);
        i = end;
        if (name == "RClick") {
            // Move, press and release are separate events, in this order, so that the button goes
            // down where the pointer has just been placed.
            for (DWORD flags : {DWORD{MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE},
                                DWORD{MOUSEEVENTF_RIGHTDOWN}, DWORD{MOUSEEVENTF_RIGHTUP}}) {
                INPUT in{};
                in.type = INPUT_MOUSE;
                // Absolute coordinates run over 65536 steps across the primary screen, whatever
                // its size. On a screen 1920 wide, x = 960 becomes 32768.
                in.mi.dx = MulDiv(click.x, 65536, GetSystemMetrics(SM_CXSCREEN));
                in.mi.dy = MulDiv(click.y, 65536, GetSystemMetrics(SM_CYSCREEN));
                in.mi.dwFlags = flags;
                out.push_back(in);
            }
            continue;
        }
        // "S-Tab" yields VK_SHIFT and leaves "Tab" as the name. The modifier goes down before the
        // key and up after it, so it applies to that key alone.
        WORD held = name.starts_with("S-") ? VK_SHIFT : name.starts_with("C-") ? VK_CONTROL : 0;
        if (held) name.remove_prefix(2);
        if (held) key(held, 0, false);
        // A name that matches none of the three becomes the Apps key, so a misspelt name does not
        // fail by itself.
        tap(name == "Tab"      ? VK_TAB
            : name == "Return" ? VK_RETURN
            : name == "F24"    ? VK_F24
                               : VK_APPS,
            0);
        if (held) key(held, 0, true);
    }
    return out;
}

// Sends `keys` in one go, all queued before any is pumped, then pumps until a last
// sentinel key has come through (or `ms` passed): every key before it has been handled.
bool send_and_pump(std::string_view keys, POINT click = {}, DWORD ms = 5000) {
    // F24 is the sentinel. It goes in the same batch as the keys, so it is retrieved after them.
    std::vector<INPUT> input = real_input(std::string(keys) + "<F24>", click);
    // SendInput returns how many events it inserted. Fewer than asked means input was blocked, and
    // waiting for the sentinel would be pointless.
    if (SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)) != input.size())
        return false;
    DWORD until = GetTickCount() + ms;
    bool through = false;
    MSG message;
    // The timeout is checked between rounds of the inner loop, which empties the queue even after
    // the sentinel has been seen.
    while (!through && GetTickCount() < until) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // Looks at the message and not at its window: the keys may have moved the focus, so
            // the sentinel can arrive at a different field than the first key did.
            through = through || (message.message == WM_KEYUP && message.wParam == VK_F24);
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Sleeps until new input arrives, at most 20 ms at a time, so the timeout is still noticed
        // when nothing comes.
        if (!through) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    pump();
    return through;
}

// Counts the messages the control is handling inside its own procedure's handling of a
// click: the input's handling of the menu it queued must run outside them.
int inside_click = 0;
LRESULT CALLBACK watch_click(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The replaced procedure is kept as a window property, so this one function can serve several
    // windows.
    auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, L"HostPrevious"));
    bool click = message == WM_RBUTTONDOWN || message == WM_RBUTTONUP;
    // Adds 1 for a button message and 0 otherwise. A counter, unlike a flag, stays right if
    // handling one message delivers another to the same procedure before it returns.
    inside_click += click;
    LRESULT result = CallWindowProcW(previous, hwnd, message, wparam, lparam);
    inside_click -= click;
    return result;
}

// Fields one under the other, each handling its queue the moment it calls, as the text
// input does: a focus move goes at once to the next or previous field, and each Return
// or menu request is noted with the field's text at that moment.
struct Fields {
    // Held by pointer so that growing the vector does not move a Built, whose control refers to
    // its members.
    std::vector<std::unique_ptr<Built>> fields;
    // One log shared by the fields, so it also records the order of events between them.
    std::vector<std::string> handled;
    Fields(int count, const NativeTextOptions& options, const std::vector<std::string>& callbacks) {
        for (int i = 0; i < count; ++i) {
            fields.push_back(std::make_unique<Built>(options, callbacks));
            // Puts the fields at y = 10, 50 and 90 with a height of 30, so they do not overlap and
            // a click in the centre of one cannot hit another.
            MoveWindow(fields.back()->control.hwnd(), 10, 10 + 40 * i, 200, 30, TRUE);
            // Set once the control exists. The lambda captures this, so a Fields object must stay
            // where it was built.
            fields.back()->queues.queued = [this, i] { handle(static_cast<std::size_t>(i)); };
            HWND hwnd = fields.back()->control.hwnd();
            // SetWindowLongPtrW returns the procedure it replaces, here the control's own hook.
            // That places watch_click outermost, and the control's whole handling of a click runs
            // while inside_click is raised.
            SetPropW(hwnd, L"HostPrevious",
                     reinterpret_cast<HANDLE>(SetWindowLongPtrW(
                         hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watch_click))));
        }
    }
    void handle(std::size_t i) {
        auto& queues = fields[i]->queues;
        // Read before the queues are worked through, so the log shows the text as it was when the
        // control called. The suffix would make the comparison with the expected log fail if the
        // call came from inside the click.
        std::string text = fields[i]->control.text() + (inside_click ? " inside a click" : "");
        // std::exchange empties the queue before its entries are handled, so a nested call to
        // handle() does not see the same entries again.
        for (auto& sequence : std::exchange(queues.sequences, {}))
            handled.push_back(sequence + " " + text);
        for (auto packed : std::exchange(queues.context_menu_positions, {}))
            handled.push_back((packed == -1 ? "menu " : "menu at pointer ") + text);
        for (bool backwards : std::exchange(queues.focus_moves, {})) {
            // Starts from the field that has the focus now, which matters when several moves are
            // queued; i is the fallback when the focus is elsewhere. With three fields, backwards
            // from 0 gives (0 + 2) % 3 = 2 and forwards from 2 gives 0.
            std::size_t at = focused().value_or(i), n = fields.size();
            // SetFocus takes effect at once. Keyboard input goes to the window that has the focus
            // when it is retrieved, so keys already waiting reach the new field.
            SetFocus(fields[(at + (backwards ? n - 1 : 1)) % n]->control.hwnd());
        }
    }
    // Empty when the focus is on none of the fields, for example on the parent window.
    std::optional<std::size_t> focused() const {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i]->control.hwnd() == GetFocus()) return i;
        return std::nullopt;
    }
};

// In screen coordinates, which is what real_input needs for its click.
POINT center_of(const RichEditControl& control) {
    auto [left, top, right, bottom] = control.screen_rect();
    return {(left + right) / 2, (top + bottom) / 2};
}

void keys_typed_ahead() {
    // Keyboard input goes to the focus window of the foreground window's thread.
    SetForegroundWindow(parent_window);
    pump();
    // Just a note: the run goes on, and if the keys really go elsewhere the checks below report
    // it.
    if (GetForegroundWindow() != parent_window)
        std::printf("note: the host window is not in the foreground\n");
    // texts holds the final content of the three fields, handled the expected log and focus the
    // index of the field that ends up with the focus.
    struct Case {
        const char* keys;
        bool multiline;
        std::vector<std::string> callbacks, texts, handled;
        std::size_t focus;
    };
    const std::vector<std::string> none, ret{"<Return>"}, ctrl_ret{"<Control-Return>"};
    // In "AB<Tab>CD<S-Tab>E" the E must return to field 0, giving "ABE" and "CD". In
    // "x<Return>y<Return>" the log must read "x" and then "xy": although y was already waiting
    // when the first Return was handled, it must not be in the text yet.
    std::vector<Case> cases = {
        {"A<Tab>B", false, none, {"A", "B", ""}, none, 1},
        {"A<Tab><Tab>B", false, none, {"A", "", "B"}, none, 2},
        {"A<Tab>B<Tab>C", false, none, {"A", "B", "C"}, none, 2},
        {"AB<Tab>CD<S-Tab>E", false, none, {"ABE", "CD", ""}, none, 0},
        {"x<Return>y<Return>", false, ret, {"xy", "", ""}, {"<Return> x", "<Return> xy"}, 0},
        {"x<Return><Tab>y", false, ret, {"x", "y", ""}, {"<Return> x"}, 1},
        {"a<Return>b<C-Return>c", true, ctrl_ret, {"a\nbc", "", ""}, {"<Control-Return> a\nb"}, 0},
        {"x<Apps>y", false, none, {"xy", "", ""}, {"menu x"}, 0},
        {"x<RClick>y<Tab>", false, none, {"xy", "", ""}, {"menu at pointer x"}, 1},
    };
    for (const auto& c : cases) {
        std::string name = std::string("typed ahead \"") + c.keys + "\"";
        // New fields for each case, so neither text nor log carries over.
        Fields row(3, {.multiline = c.multiline, .rtl = false, .justify = "left"}, c.callbacks);
        // The focus must be settled before the input is sent, as no key names its target window.
        row.fields[0]->control.focus();
        pump();
        check(send_and_pump(c.keys, center_of(row.fields[0]->control)),
              name + ": every key came through");
        std::vector<std::string> texts;
        for (auto& field : row.fields) texts.push_back(field->control.text());
        check(texts == c.texts, name + ": each field holds what was typed in it");
        check(row.handled == c.handled, name + ": Return and the menu act in their place");
        // Compares an optional with an index, so having no focused field at all counts as a
        // failure.
        check(row.focused() == c.focus, name + ": the focus ends in the right field");
    }
}

// The input may destroy the control, or the window it lives in, while it handles a key:
// nothing of the control is touched afterwards, and no character of the key is left.
void destroyed_while_handling() {
    // The control's memory is filled once it went: anything it did afterwards would show.
    for (UINT key : {UINT{VK_TAB}, UINT{VK_RETURN}, UINT{VK_APPS}, UINT{0}}) {
        // Key 0 stands for the right click, which has to come through real input because press()
        // sends just keys.
        std::string name = key ? "key " + std::to_string(key) : std::string("right button");
        // Raw storage instead of the heap, so the bytes can still be inspected after the object in
        // it has been destroyed.
        alignas(Built) unsigned char storage[sizeof(Built)];
        Built* doomed = new (storage) Built({}, {"<Return>"});
        // Copied out because doomed is null by the time the handle is checked.
        HWND hwnd = doomed->control.hwnd();
        doomed->queues.queued = [&] {
            doomed->~Built();
            std::memset(storage, 0xDD, sizeof(storage));
            doomed = nullptr;
        };
        doomed->control.focus();
        if (key)
            press(hwnd, key);
        else
            send_and_pump("<RClick>", center_of(doomed->control));
        // A single byte that no longer reads 0xDD means something wrote to the object's memory
        // after it was filled.
        bool untouched = std::all_of(std::begin(storage), std::end(storage),
                                     [](unsigned char byte) { return byte == 0xDD; });
        check(!doomed && !IsWindow(hwnd) && untouched,
              name + ": a control destroyed while it is handled is not touched after");
        // Still non-null just when the callback did not run. Placement new leaves the object
        // without an owner, so the destructor has to be called here.
        if (doomed) doomed->~Built();
    }

    HWND own_parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    Built orphaned({}, {}, own_parent);
    HWND hwnd = orphaned.control.hwnd();
    // Here the C++ object survives and just its window goes, while the Tab is still being handled,
    // so the control must find out from its window's destruction.
    orphaned.queues.queued = [&] { DestroyWindow(own_parent); };
    press(hwnd, VK_TAB);
    check(!IsWindow(own_parent) && !IsWindow(hwnd) && orphaned.control.hwnd() == nullptr,
          "a control whose window goes with its parent during a Tab forgets it");

    // The tab a swallowed key-down was translated into is taken out of the queue at once.
    Built first({}, {}), second({}, {});
    first.queues.queued = [&] { SetFocus(second.control.hwnd()); };
    first.control.focus();
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_TAB, MAPVK_VK_TO_VSC)) << 16;
    // Built by hand instead of through press(), which pumps: that would deliver a leftover tab
    // character before it could be looked for.
    MSG key{first.control.hwnd(), WM_KEYDOWN, VK_TAB, scan | 1, 0, {}};
    // Translating first posts the tab's WM_CHAR, as in a normal message loop, so the character is
    // already queued when the control sees the key-down.
    TranslateMessage(&key);
    DispatchMessageW(&key);
    // Receives a leftover character if there is one. PM_NOREMOVE leaves it in the queue, so the
    // pump below would still type it and the last check would fail too.
    MSG left{};
    check(GetFocus() == second.control.hwnd() &&
              !PeekMessageW(&left, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE),
          "a Tab that moved the focus leaves no tab character behind");
    pump();
    check(first.control.text().empty() && second.control.text().empty(), "and none was typed");
}

// Returns an empty string when the clipboard cannot be opened or holds no Unicode text, so a
// failed copy shows up as a mismatch.
std::wstring clipboard_text() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        // The memory belongs to the clipboard: it is copied while locked and must not be freed
        // here. The format is null-terminated, so plain assignment finds the end.
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void operations() {
    using Range = std::pair<std::size_t, std::size_t>;
    Built one({.rtl = false, .justify = "left"}, {});
    auto& c = one.control;
    c.set_text("hello");
    check_eq(c.text(), std::string("hello"), "set replaces the text");
    check(c.selection() == Range{5, 5}, "after set the caret is at the end");
    c.select_all();
    check(c.selection() == Range{0, 5}, "select_all selects everything");
    c.copy_selection();
    check(clipboard_text() == L"hello", "copy puts the selection on the clipboard");
    // The whole text is still selected, so "hello" is replaced completely. The CR LF pair must
    // become one blank and not two, which gives "x y z w".
    c.replace_selection("x\r\ny\nz\rw");
    check_eq(c.text(), std::string("x y z w"), "a one-line control gets blanks for line breaks");
    check(c.can_undo(), "the replacement can be undone");
    c.undo();
    check_eq(c.text(), std::string("hello"), "undo brings the text back");
    check(c.can_redo(), "the undo can be redone");
    c.redo();
    check_eq(c.text(), std::string("x y z w"), "redo replays the replacement");

    // Five Arabic letters, a blank, a, the emoji and b make 9 code points, but 10 UTF-16 units,
    // because the emoji takes two.
    c.set_text("مرحبا a😀b");
    check_eq(c.text(), std::string("مرحبا a😀b"), "Arabic and emoji round-trip");
    check(c.selection() == Range{9, 9}, "selection counts code points");
    // EM_SETSEL counts UTF-16 units. The emoji occupies units 7 and 8, so selecting 7 to 9 covers
    // exactly that one character, reported as 7 to 8.
    SendMessageW(c.hwnd(), EM_SETSEL, 7, 9);
    check(c.selection() == Range{7, 8}, "a surrogate pair is one character");

    // The control was built left-to-right and left-aligned, so both properties have to change. The
    // emoji is still selected at this point, and the caret check below shows that the call moves
    // the selection to the end.
    c.apply_paragraph_format(true, "center");
    PARAFORMAT2 format{};
    format.cbSize = sizeof(format);
    SendMessageW(c.hwnd(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    check(format.wAlignment == PFA_CENTER && (format.wEffects & PFE_RTLPARA),
          "direction change applies the paragraph format");
    check(c.selection() == Range{9, 9}, "direction change leaves the caret at the end");
    c.set_text("again");
    // Cleared before reading again, so that values from the first query cannot make the second
    // check pass.
    format = PARAFORMAT2{};
    format.cbSize = sizeof(format);
    SendMessageW(c.hwnd(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&format));
    check(format.wAlignment == PFA_CENTER && (format.wEffects & PFE_RTLPARA),
          "set keeps the current paragraph format");

    c.set_enabled(false);
    check(!IsWindowEnabled(c.hwnd()), "disabled takes no input");
    c.set_enabled(true);
    check(IsWindowEnabled(c.hwnd()) != 0, "enabled again");
    c.focus();
    check(GetFocus() == c.hwnd(), "focus goes to the control");
    c.resize(150, 40);
    auto rect = c.screen_rect();
    RECT real{};
    GetWindowRect(c.hwnd(), &real);
    check(rect[2] - rect[0] == 150 && rect[3] - rect[1] == 40, "resize sets the size");
    check(rect == std::array<int, 4>{real.left, real.top, real.right, real.bottom},
          "screen rectangle is the window's");
    // Zero and negative sizes are both raised to 1.
    c.resize(0, -5);
    rect = c.screen_rect();
    check(rect[2] - rect[0] == 1 && rect[3] - rect[1] == 1, "resize keeps at least 1 pixel");

    Built many({.multiline = true, .rtl = false}, {});
    many.control.set_text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
    check_eq(many.control.text(), std::string("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"),
             "multiline text comes back with LF");
    // Nine one-digit and three two-digit numbers make 15 characters, and the 11 line breaks count
    // one each: 26.
    check(many.control.selection() == std::pair<std::size_t, std::size_t>{26, 26},
          "after a multiline set the caret is at the end");
    // The caret stands at the end with nothing selected, so this appends.
    many.control.replace_selection("\nmore");
    check_eq(many.control.text().substr(many.control.text().size() - 5), std::string("\nmore"),
             "a multiline control keeps inserted line breaks");
    check((GetWindowLongPtrW(many.control.hwnd(), GWL_STYLE) & WS_VSCROLL) != 0,
          "a long multiline text shows the vertical scroll bar");
    SendMessageW(many.control.hwnd(), EM_SETSEL, 0, 0);
    SendMessageW(many.control.hwnd(), EM_SCROLLCARET, 0, 0);
    many.control.scroll_lines(3);
    check_eq(SendMessageW(many.control.hwnd(), EM_GETFIRSTVISIBLELINE, 0, 0), LRESULT{3},
             "scroll by lines");
    many.control.scroll_lines(-2);
    check_eq(SendMessageW(many.control.hwnd(), EM_GETFIRSTVISIBLELINE, 0, 0), LRESULT{1},
             "scroll back up");
}

std::wstring menu_text(HMENU menu, UINT position) {
    // Zeroed, so an entry without text, such as a separator, comes back as an empty string.
    wchar_t buffer[128] = {};
    GetMenuStringW(menu, position, buffer, 128, MF_BYPOSITION);
    return buffer;
}

void context_menu() {
    NativeContextMenu menu;
    // Just two labels are given; "Redo" has none and must appear under its key.
    menu.labels = {{"Undo", "تراجع"}, {"Text direction", "اتجاه النص"}};
    // The flags for redo, cut and clear are left at their defaults, and the table below expects
    // those three entries grayed.
    menu.can_undo = true;
    menu.copy = true;
    menu.paste = true;
    menu.select_all = true;
    menu.direction_mode = "rtl";
    // The second argument says whether the clipboard holds text, which keeps the real clipboard
    // out of this test.
    HMENU popup = build_context_menu(menu, true);
    check(popup != nullptr, "menu made");
    check_eq(GetMenuItemCount(popup), 11, "eleven entries with separators and submenu");
    check(menu_text(popup, 0) == L"تراجع" && menu_text(popup, 1) == L"Redo",
          "labels from the map, the key when missing");
    struct Entry {
        NativeMenuChoice id;
        bool grayed;
    };
    for (auto e :
         {Entry{NativeMenuChoice::undo, false}, Entry{NativeMenuChoice::redo, true},
          Entry{NativeMenuChoice::cut, true}, Entry{NativeMenuChoice::copy, false},
          Entry{NativeMenuChoice::paste, false}, Entry{NativeMenuChoice::select_all, false},
          Entry{NativeMenuChoice::clear, true}})
        check_eq((GetMenuState(popup, static_cast<UINT>(e.id), MF_BYCOMMAND) & MF_GRAYED) != 0,
                 e.grayed, "entry " + std::to_string(static_cast<int>(e.id)) + " grayed state");
    check((GetMenuState(popup, 2, MF_BYPOSITION) & MF_SEPARATOR) != 0, "separator after Redo");
    // GetSubMenu takes a position, here the last of the eleven, while the checks below look for
    // command ids inside the submenu; the two uses of 10 are unrelated.
    HMENU sub = GetSubMenu(popup, 10);
    check(sub != nullptr && menu_text(popup, 10) == L"اتجاه النص", "direction submenu");
    check((GetMenuState(sub, 9, MF_BYCOMMAND) & MF_CHECKED) != 0 &&
              (GetMenuState(sub, 8, MF_BYCOMMAND) & MF_CHECKED) == 0 &&
              (GetMenuState(sub, 10, MF_BYCOMMAND) & MF_CHECKED) == 0,
          "the mode in force is checked");
    // Frees the submenu as well, so sub must not be used after this.
    DestroyMenu(popup);

    // menu.paste is still true: Paste needs both that flag and text on the clipboard.
    popup = build_context_menu(menu, false);
    check((GetMenuState(popup, 5, MF_BYCOMMAND) & MF_GRAYED) != 0,
          "Paste grayed without clipboard text");
    DestroyMenu(popup);

    menu.direction_submenu = false;
    popup = build_context_menu(menu, true);
    // Two entries fewer than before: the submenu and one separator go together.
    check_eq(GetMenuItemCount(popup), 9, "a password menu has no direction submenu");
    DestroyMenu(popup);

    // The menu runs its own loop; a timer closes it without a choice.
    Built built({.rtl = true}, {});
    // The timer belongs to no window, and the menu's own message loop dispatches it. The system
    // picks the id, so the callback kills the timer by the id it is handed; otherwise it would
    // fire again every 300 ms.
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        EndMenu();
    });
    int calls = 0;
    // Starts at a value other than the expected none, so the check fails unless the callback
    // really assigns it.
    NativeMenuChoice chosen = NativeMenuChoice::undo;
    auto rect = built.control.screen_rect();
    built.control.show_context_menu(rect[0] + 10, rect[1] + 10, menu, [&](NativeMenuChoice c) {
        ++calls;
        chosen = c;
    });
    check(calls == 1 && chosen == NativeMenuChoice::none, "a closed menu reports no choice once");
}

// With the argument "show": Arabic and English controls stay on screen for a few seconds,
// for a screenshot (Wine's prefix has no Segoe UI and links no fallback for Arabic).
void show_for_a_while(HWND parent) {
    // Declared before the controls that share it, so it is destroyed after them.
    NativeTextQueues queues;
    RichEditControl arabic(parent, 440, 34,
                           {.rtl = true,
                            .justify = "right",
                            .font_size = 14,
                            .initial_text = "مرحبا بكم في متجرنا، الطلب رقم 42"},
                           queues, nullptr);
    RichEditControl english(parent, 440, 34,
                            {.rtl = false,
                             .justify = "left",
                             .font_size = 14,
                             .initial_text = "Welcome to our store, order 42"},
                            queues, nullptr);
    RichEditControl mixed(parent, 440, 120,
                          {.multiline = true,
                           .rtl = true,
                           .font_size = 12,
                           .initial_text = "سطر أول with English\nالسطر الثاني 2026"},
                          queues, nullptr);
    // The constructor takes a size but no position, so the controls are placed here, one below the
    // other.
    MoveWindow(english.hwnd(), 10, 60, 440, 34, TRUE);
    MoveWindow(mixed.hwnd(), 10, 110, 440, 120, TRUE);
    MoveWindow(arabic.hwnd(), 10, 10, 440, 34, TRUE);
    DWORD until = GetTickCount() + 6000;
    while (GetTickCount() < until) {
        // The controls repaint just while messages are pumped; the short sleep keeps the loop from
        // taking a whole processor core.
        pump();
        Sleep(20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuilvaneRichEditHost";
    // A system colour used as a class background must be passed as its index plus 1.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&window_class);
    // Created visible, because the typing tests need a window that can come to the foreground and
    // hold the focus.
    parent_window = CreateWindowExW(0, window_class.lpszClassName, L"Rich Edit host",
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 480, 320, nullptr,
                                    nullptr, window_class.hInstance, nullptr);
    if (!parent_window) {
        // Prints the usual summary line as well, so whoever reads the output finds the same format
        // even though no test ran.
        std::printf("FAILED: no parent window\n0 passed, 1 failed\n");
        return 1;
    }
    // Handles the messages from creating and showing the window before a control is put into it.
    pump();
    if (argc > 1 && std::string(argv[1]) == "show") {
        show_for_a_while(parent_window);
        return 0;
    }
    pure_functions();
    creation_combinations();
    keys_one_line();
    keys_multiline();
    keys_typed_ahead();
    destroyed_while_handling();
    operations();
    context_menu();
    // The controls of the tests have gone with their scopes by now, so this takes down an empty
    // parent.
    DestroyWindow(parent_window);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
