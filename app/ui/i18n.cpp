#include "app/ui/i18n.hpp"

#include "app/common/peer_json.hpp"
#include "app/common/text.hpp"
#include "app/ui/tk/tk.hpp"

#include <tcl.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <unordered_map>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace quilvane::ui {
namespace {

constexpr char kTableText[] =
#include "app/ui/translation_table.inc"
    ;

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

using Table = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Undoes the escapes of the table file: \t, \n and \\ .
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[i + 1];
            if (c == 'n' || c == 't' || c == '\\') {
                out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

struct TableData {
    std::vector<std::pair<std::string, std::string>> rows;
    Table map;
};

const TableData& table() {
    static const TableData data = [] {
        TableData d;
        std::string_view text(kTableText, sizeof(kTableText) - 1);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            if (line.empty()) continue;
            std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            d.rows.emplace_back(unescape(line.substr(0, tab)), unescape(line.substr(tab + 1)));
        }
        d.map.reserve(d.rows.size() * 2);
        // Later rows win, as in a literal map with repeated keys.
        for (const auto& [k, v] : d.rows) d.map.insert_or_assign(k, v);
        return d;
    }();
    return data;
}

// ---- language state ----

enum : int { kUnset = 0, kArabic = 1, kEnglish = 2 };
std::atomic<int> g_locale{kUnset};
std::mutex g_locale_mutex;  // serialises the first read and set_locale
std::mutex g_base_mutex;
std::optional<std::filesystem::path> g_base;

std::string_view locale_name(int v) { return v == kEnglish ? "en" : "ar"; }

std::filesystem::path home_folder() {
#ifdef _WIN32
    if (const char* p = std::getenv("USERPROFILE"); p && *p) return p;
#else
    if (const char* p = std::getenv("HOME"); p && *p) return p;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
#endif
    return std::filesystem::current_path();
}

int read_stored_locale() {
    std::ifstream in(settings_path(), std::ios::binary);
    if (!in) return kUnset;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return kUnset;
    const std::optional<Json> doc = parse_peer_json(buf.str());
    if (!doc || !doc->is_object()) return kUnset;
    auto it = doc->find("locale");
    if (it == doc->end() || !it->is_string()) return kUnset;
    const auto& v = it->get_ref<const std::string&>();
    if (v == "ar") return kArabic;
    if (v == "en") return kEnglish;
    return kUnset;
}

int current_locale() {
    int v = g_locale.load(std::memory_order_acquire);
    if (v != kUnset) return v;
    std::lock_guard lock(g_locale_mutex);
    v = g_locale.load(std::memory_order_acquire);
    if (v != kUnset) return v;
    v = read_stored_locale();
    if (v == kUnset) v = kArabic;
    g_locale.store(v, std::memory_order_release);
    return v;
}

// Writes `content` next to `target` and renames it over the target, so a reader sees
// either the old file or the new one and a failure leaves the old one in place.
void replace_file(const std::filesystem::path& target, std::string_view content) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        throw SettingsFileError("Cannot create " + target.parent_path().string() + ": " +
                                ec.message());
    }
    std::random_device rd;
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(rd()) + std::to_string(rd());
    std::FILE* f = std::fopen(tmp.string().c_str(), "wbx");
    if (!f) throw SettingsFileError("Cannot write " + tmp.string());
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fflush(f) == 0 && ok;
#ifndef _WIN32
    ok = ::fsync(fileno(f)) == 0 && ok;
#endif
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        fs::rename(tmp, target, ec);
        if (!ec) return;
    }
    fs::remove(tmp, ec);
    throw SettingsFileError("Cannot write " + target.string());
}

// ---- text helpers ----

std::string_view strip(std::string_view s) { return text::trim_view(s); }

// Splits at "\s+·\s+" keeping the separators as their own pieces (leftmost, greedy).
std::vector<std::string_view> split_middle_dots(std::string_view s) {
    std::vector<std::string_view> pieces;
    const auto size = static_cast<int32_t>(s.size());
    int32_t piece_start = 0, i = 0;
    auto is_dot = [&](int32_t k) {
        return k + 1 < size && static_cast<unsigned char>(s[k]) == 0xC2 &&
               static_cast<unsigned char>(s[k + 1]) == 0xB7;
    };
    while (i < size) {
        if (!is_dot(i)) {
            ++i;
            continue;
        }
        int32_t left = i;
        while (left > piece_start) {
            int32_t j = left;
            UChar32 c;
            U8_PREV(s.data(), piece_start, j, c);
            if (c < 0 || !text::is_space(static_cast<char32_t>(c))) break;
            left = j;
        }
        int32_t right = i + 2;
        while (right < size) {
            int32_t j = right;
            UChar32 c;
            U8_NEXT(s.data(), j, size, c);
            if (c < 0 || !text::is_space(static_cast<char32_t>(c))) break;
            right = j;
        }
        if (left == i || right == i + 2) {
            i += 2;
            continue;
        }
        pieces.push_back(s.substr(piece_start, left - piece_start));
        pieces.push_back(s.substr(left, right - left));
        piece_start = i = right;
    }
    pieces.push_back(s.substr(piece_start));
    return pieces;
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// ---- pattern rules ----

using Groups = std::vector<std::optional<std::string>>;

struct Rule {
    const char* pattern;
    const char* literal;  // a text every match contains; checked before the regex
    std::function<std::string(const Groups&)> arabic;
};

std::function<std::string(const Groups&)> around(std::string before, std::string after = "") {
    return [before = std::move(before), after = std::move(after)](const Groups& g) {
        return before + g[1].value_or("") + after;
    };
}

std::function<std::string(const Groups&)> fixed(std::string text) {
    return [text = std::move(text)](const Groups&) { return text; };
}

std::function<std::string(const Groups&)> window(std::string head) {
    return [head = std::move(head)](const Groups& g) {
        return g[1] ? head + " خلال " + *g[1] + " يوم" : head;
    };
}

const std::vector<Rule>& rule_list() {
    static const std::vector<Rule> rules = {
        {R"((\d+) conversations?)", " conversation", around("", " محادثة")},
        {R"((\d+) need attention)", " need attention", around("", " يحتاج متابعة")},
        {R"((\d+) channels?)", " channel", around("", " قناة")},
        {R"((\d+) variants? shown)", " shown", around("تم عرض ", " خيار")},
        {R"((\d+) sources? shown)", " shown", around("تم عرض ", " مصدر")},
        {R"((\d+) orders? shown)", " shown", around("تم عرض ", " طلب")},
        {R"((\d+) variants?)", " variant", around("", " خيار")},
        {R"((\d+) sources?)", " source", around("", " مصدر")},
        {R"((\d+) orders?)", " order", around("", " طلب")},
        {R"((\d+) open cases?)", " open case", around("", " حالة مفتوحة")},
        {R"((\d+) products?)", " product", around("", " منتج")},
        {R"((\d+) informational offers?)", " informational offer", around("", " عرض معلوماتي")},
        {R"((\d+) approved claims?)", " approved claim", around("", " معلومة معتمدة")},
        {R"((\d+) approved commitments?)", " approved commitment", around("", " التزام معتمد")},
        {R"(Returns available(?: within (\d+) days)?)", "Returns available",
         window("الاسترجاع متاح")},
        {R"(Exchanges available(?: within (\d+) days)?)", "Exchanges available",
         window("الاستبدال متاح")},
        {R"(Returns not available)", "Returns not", fixed("الاسترجاع غير متاح")},
        {R"(Exchanges not available)", "Exchanges not", fixed("الاستبدال غير متاح")},
        {R"((\d+) units or fewer)", " units or fewer", around("", " وحدات أو أقل")},
        {R"(Price \(([^\n]+)\))", "Price (", around("السعر (", ")")},
        {R"(Created ([^\n]+))", "Created ", around("تاريخ الإنشاء: ")},
        {R"(Updated ([^\n]+))", "Updated ", around("آخر تحديث: ")},
        {R"(Order #(\d+))", "Order #", around("طلب رقم ")},
        {R"(Case #(\d+))", "Case #", around("حالة رقم ")},
        {R"(Resolve case #(\d+) and return this conversation to AI\?)", "Resolve case #",
         around("هل تريد حل الحالة رقم ", " وإعادة المحادثة للذكاء الاصطناعي؟")},
        {"Cancel order #(\\d+)\\?\\n\\nThe ordered quantities will be returned to "
         "inventory\\.\\n\\nThis cannot be reversed in the current version\\.",
         "Cancel order #",
         around("هل تريد إلغاء الطلب رقم ",
                "؟\n\nستُعاد الكميات المطلوبة إلى المخزون.\n\n"
                "لا يمكن التراجع عن هذا الإجراء في الإصدار الحالي.")},
        {R"(Approved claim (\d+))", "Approved claim ", around("معلومة معتمدة ")},
        {R"(Credential status: ([^\n]+))", "Credential status: ",
         [](const Groups& g) { return "حالة بيانات الاتصال: " + tr(*g[1]); }},
        {R"(Mark ([^\n]+))", "Mark ",
         [](const Groups& g) { return "تغيير إلى " + tr(detail::title_case(*g[1])); }},
        {R"(SKU ([^\n]+))", "SKU ", around("رمز الصنف ")},
    };
    return rules;
}

struct CompiledRules {
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns;
};

// Patterns are compiled once; RegexPattern is immutable and safe to share across threads.
const CompiledRules& compiled_rules() {
    static const CompiledRules compiled = [] {
        CompiledRules c;
        for (const Rule& r : rule_list()) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError perr;
            std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(r.pattern), 0, perr, status));
            if (U_FAILURE(status)) std::abort();  // a broken built-in pattern
            c.patterns.push_back(std::move(p));
        }
        return c;
    }();
    return compiled;
}

// The result of the first rule that matches the whole text.
std::optional<std::string> apply_rules(std::string_view source, bool build_result) {
    // Every rule's literal holds an ASCII letter: translated Arabic text skips them all.
    if (std::none_of(source.begin(), source.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); })) {
        return std::nullopt;
    }
    const auto& rules = rule_list();
    const auto& compiled = compiled_rules();
    std::optional<icu::UnicodeString> input;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (source.find(rules[i].literal) == std::string_view::npos) continue;
        if (!input) input = icu::UnicodeString::fromUTF8(source);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(compiled.patterns[i]->matcher(*input, status));
        if (U_FAILURE(status) || !m->matches(status) || U_FAILURE(status)) continue;
        if (!build_result) return std::string();
        Groups groups(static_cast<std::size_t>(m->groupCount()) + 1);
        for (int g = 1; g <= m->groupCount(); ++g) {
            if (m->start(g, status) >= 0) groups[g] = to_utf8(m->group(g, status));
        }
        return rules[i].arabic(groups);
    }
    return std::nullopt;
}

std::string tr_plain(std::string_view source) {
    if (current_locale() != kArabic) return std::string(source);
    const auto& map = table().map;
    if (auto it = map.find(source); it != map.end()) return it->second;
    return detail::translate_dynamic(source);
}

// ---- widget walk ----

// The toolkit reads of one pass of the walk, made through the C functions of the commands
// ("winfo children", each widget's "cget"). The walk repeats every few seconds over whole
// pages, listing every widget and reading the anchor and justify of most of them on every
// pass (a screen may set a widget back to "w" after it was aligned); made through the
// script layer, those reads alone doubled the cost of a pass. The objects of the pass are
// held until it ends, so a widget's path object, listed once, serves its reads too, and the
// option objects are kept per widget class, so the toolkit's lookup of the option name,
// cached on the object, holds from one widget to the next. Interface thread only.
class WalkReads {
  public:
    WalkReads() : ip_(tk::interp().raw()) {
        winfo_ = own(Tcl_NewStringObj("winfo", -1));
        children_ = own(Tcl_NewStringObj("children", -1));
        cget_ = own(Tcl_NewStringObj("cget", -1));
    }
    ~WalkReads() {
        for (Tcl_Obj* o : owned_) Tcl_DecrRefCount(o);
    }
    WalkReads(const WalkReads&) = delete;
    WalkReads& operator=(const WalkReads&) = delete;

    struct Listed {
        tk::Widget widget;
        Tcl_Obj* path;  // held by the list it came from
    };

    // Every descendant of `root` (not root itself), each once, depth first; empty when
    // root is gone.
    std::vector<Listed> descendants(const std::string& root) {
        std::vector<Listed> out;
        Tcl_CmdInfo winfo;
        if (Tcl_GetCommandInfo(ip_, "winfo", &winfo) == 0 || winfo.objProc == nullptr) return out;
        std::vector<Tcl_Obj*> stack;  // to visit, the next one last
        auto push_children = [&](Tcl_Obj* parent) {
            Tcl_Obj* objv[] = {winfo_, children_, parent};
            const int rc = winfo.objProc(winfo.objClientData, ip_, 3, objv);
            Tcl_Obj* list = own(Tcl_GetObjResult(ip_));
            Tcl_ResetResult(ip_);
            int count = 0;
            Tcl_Obj** kids = nullptr;
            if (rc != TCL_OK || Tcl_ListObjGetElements(nullptr, list, &count, &kids) != TCL_OK) {
                return;
            }
            for (int i = count; i > 0; --i) stack.push_back(kids[i - 1]);
        };
        push_children(own(Tcl_NewStringObj(root.data(), static_cast<int>(root.size()))));
        while (!stack.empty()) {
            Tcl_Obj* path = stack.back();
            stack.pop_back();
            out.push_back({tk::Widget(Tcl_GetString(path)), path});
            push_children(path);
        }
        return out;
    }

    // The widget command's C function, found once per widget; false when it is gone.
    bool find_command(const Listed& w, Tcl_CmdInfo& info) {
        return Tcl_GetCommandInfo(ip_, Tcl_GetString(w.path), &info) != 0 &&
               info.objProc != nullptr;
    }

    // The widget's current value of `option` ("text", "anchor", "justify"); empty when it
    // cannot be read (the widget is gone).
    std::optional<std::string> cget(const Listed& w, const Tcl_CmdInfo& info, Tcl_Obj* option) {
        Tcl_Obj* objv[] = {w.path, cget_, option};
        std::optional<std::string> value;
        if (info.objProc(info.objClientData, ip_, 3, objv) == TCL_OK) {
            value = Tcl_GetString(Tcl_GetObjResult(ip_));
        }
        Tcl_ResetResult(ip_);
        return value;
    }

    // The option objects of one class: the toolkit caches its lookup of an option name on
    // the object, for the class's option table, so one set per class keeps that cache.
    struct Options {
        Tcl_Obj* text;
        Tcl_Obj* anchor;
        Tcl_Obj* justify;
    };
    const Options& options_for(const std::string& klass) {
        auto it = options_.find(klass);
        if (it == options_.end()) {
            it = options_
                     .emplace(klass, Options{own(Tcl_NewStringObj("-text", -1)),
                                             own(Tcl_NewStringObj("-anchor", -1)),
                                             own(Tcl_NewStringObj("-justify", -1))})
                     .first;
        }
        return it->second;
    }

  private:
    Tcl_Obj* own(Tcl_Obj* o) {
        Tcl_IncrRefCount(o);
        owned_.push_back(o);
        return o;
    }

    Tcl_Interp* ip_;
    std::vector<Tcl_Obj*> owned_;
    Tcl_Obj* winfo_ = nullptr;
    Tcl_Obj* children_ = nullptr;
    Tcl_Obj* cget_ = nullptr;
    std::unordered_map<std::string, Options> options_;
};

// Which of the walked options a widget class has, probed once per class.
struct ClassOptions {
    bool text = false;
    bool textvariable = false;
    bool anchor = false;
    bool justify = false;
};

const ClassOptions* class_options(const tk::Widget& w, std::string_view klass) {
    // By class name, interface thread only.
    static std::unordered_map<std::string, ClassOptions, StringHash, std::equal_to<>> cache;
    auto it = cache.find(klass);
    if (it != cache.end()) return &it->second;
    if (!w.exists()) return nullptr;  // a vanished widget would answer "no option"
    ClassOptions o{w.has_option("text"), w.has_option("textvariable"), w.has_option("anchor"),
                   w.has_option("justify")};
    return &cache.emplace(std::string(klass), o).first->second;
}

// tr for the walk: the results of texts the table lacks are remembered, since a walked
// page shows the same translated texts pass after pass. Interface thread only.
std::string walk_tr(const std::string& text) {
    const auto& map = table().map;
    if (auto it = map.find(text); it != map.end()) return it->second;
    static std::unordered_map<std::string, std::string> memo;
    if (auto it = memo.find(text); it != memo.end()) return it->second;
    if (memo.size() >= 8192) memo.clear();
    std::string result = detail::translate_dynamic(text);
    memo.emplace(text, result);
    return result;
}

// Runs one step of the walk; a toolkit error (missing option, destroyed widget) skips it.
template <class F>
void step(F&& f) {
    try {
        f();
    } catch (const Error&) {
    }
}

void translate_widget(WalkReads::Listed& listed, bool rtl, WalkReads& reads) {
    tk::Widget& w = listed.widget;
    // The class and the binding's state come from the widget itself, never from a record
    // kept by path: a path destroyed and made again names a new widget.
    const tk::WidgetLook look(Tcl_GetString(listed.path));
    if (!look.alive()) return;
    const std::string klass(look.klass());
    if (klass.empty()) return;
    const ClassOptions* opts = nullptr;
    step([&] { opts = class_options(w, klass); });
    if (opts == nullptr) return;
    Tcl_CmdInfo command{};
    const bool have_command = reads.find_command(listed, command);
    const WalkReads::Options& options = reads.options_for(klass);
    auto translate = [rtl](const std::string& text) { return rtl ? walk_tr(text) : tr(text); };
    // Data and technical values are shown as written: a customer's "Yes, cash on
    // delivery" or a product named like a table row is no text of the interface.
    const bool as_written = look.text_kind() != tk::TextKind::Interface;
    if (opts->text && !as_written) {
        step([&] {
            std::optional<std::string> text;
            if (const std::string* logical = look.logical_text()) {
                text = *logical;
            } else if (have_command) {
                text = reads.cget(listed, command, options.text);
                // Tcl writes a character above U+FFFF as two surrogates (lead byte 0xED):
                // the binding's own read gives it as one.
                if (text && text->find('\xED') != std::string::npos) text = w.cget("text");
            }
            if (!text || text->empty()) return;
            std::string result = translate(*text);
            if (result != *text) w.configure("text", result);
        });
    }
    if (opts->textvariable && !as_written && (klass == "Label" || klass == "TLabel")) {
        step([&] {
            // A widget the text step destroyed (a trace) reads as holding no state.
            const std::string* bound = look.textvariable();
            const std::string name = bound ? *bound : w.cget("textvariable");
            if (name.empty()) return;
            auto value = tk::interp().get_var(name);
            if (!value || value->empty()) return;
            std::string result = translate(*value);
            if (result != *value) tk::interp().set_var(name, result);
        });
    }
    if (rtl && (opts->anchor || opts->justify)) {
        step([&] {
            if (look.marker("_preserve_alignment")) return;
            // Found again: the steps before may have run traces that destroyed it.
            Tcl_CmdInfo info{};
            if (!reads.find_command(listed, info)) return;
            if (opts->anchor) {
                const auto anchor = reads.cget(listed, info, options.anchor);
                if (anchor && *anchor != "e") w.configure("anchor", "e");
            }
            if (opts->justify) {
                const auto justify = reads.cget(listed, info, options.justify);
                if (justify && *justify != "right") w.configure("justify", "right");
            }
        });
    }
    if (klass == "Treeview") {
        tk::Treeview tree(w);
        std::vector<std::string> columns;
        step([&] { columns = tree.columns(); });
        for (const auto& column : columns) {
            step([&] {
                std::string text = tree.heading(column, "text");
                if (text.empty()) return;
                std::string result = translate(text);
                if (result != text) tree.heading(column, {{"text", result}});
            });
        }
    }
    if (klass == "Menubutton") {
        step([&] {
            std::string menu_path = w.cget("menu");
            if (menu_path.empty()) return;
            tk::Menu menu{tk::Widget(menu_path)};
            int count = menu.entry_count();
            for (int i = 0; i < count; ++i) {
                step([&] {
                    std::string label = menu.entrycget(i, "label");
                    if (label.empty()) return;
                    std::string result = translate(label);
                    if (result != label) menu.entryconfigure(i, {{"label", result}});
                });
            }
        });
    }
}

}  // namespace

std::string get_locale() { return std::string(locale_name(current_locale())); }

bool is_rtl() { return current_locale() == kArabic; }

void set_locale(std::string_view locale) {
    int v = locale == "ar" ? kArabic : locale == "en" ? kEnglish : kUnset;
    if (v == kUnset) throw InvalidValue("Unsupported locale: " + std::string(locale));
    std::lock_guard lock(g_locale_mutex);
    // The running program takes the new language even when it cannot be stored; the
    // main window rebuilds its screens after this call either way.
    g_locale.store(v, std::memory_order_release);
    replace_file(settings_path(), v == kEnglish ? R"({"locale": "en"})" : R"({"locale": "ar"})");
}

std::filesystem::path settings_path() {
    std::filesystem::path base;
    {
        std::lock_guard lock(g_base_mutex);
        if (g_base) base = *g_base;
    }
    if (base.empty()) {
        const char* local = std::getenv("LOCALAPPDATA");
        base =
            (local && *local) ? std::filesystem::path(local) : home_folder() / "AppData" / "Local";
    }
    return base / "Brinmoor" / "ui-settings.json";
}

void set_settings_base(std::optional<std::filesystem::path> base) {
    std::lock_guard lock(g_base_mutex);
    g_base = std::move(base);
}

void reset_locale_state() {
    std::lock_guard lock(g_locale_mutex);
    g_locale.store(kUnset, std::memory_order_release);
}

std::string tr(std::string_view text) { return tr_plain(text); }

void translate_widget_tree(tk::Widget& root) {
    const bool rtl = is_rtl();
    if (!tk::Interp::alive()) return;
    WalkReads reads;
    std::vector<WalkReads::Listed> widgets;
    step([&] { widgets = reads.descendants(root.path()); });
    for (auto& w : widgets) translate_widget(w, rtl, reads);
}

std::string tr(std::string_view text, const TrValues& values) {
    std::string result = tr_plain(text);
    if (values.empty()) return result;
    return fill_placeholders(result, values);
}

namespace detail {

std::string translate_dynamic(std::string_view source) {
    if (source.find(", ") != std::string_view::npos) {
        std::string out;
        std::size_t pos = 0;
        while (true) {
            std::size_t next = source.find(", ", pos);
            out += tr(source.substr(pos, next == std::string_view::npos ? next : next - pos));
            if (next == std::string_view::npos) break;
            out += "، ";
            pos = next + 2;
        }
        return out;
    }
    if (source.find("\xC2\xB7") != std::string_view::npos) {
        auto pieces = split_middle_dots(source);
        if (pieces.size() > 1) {
            std::string out;
            for (std::string_view piece : pieces) {
                if (piece.find("\xC2\xB7") != std::string_view::npos) {
                    out.append(piece);
                } else {
                    out += tr(strip(piece));
                }
            }
            return out;
        }
    }
    if (auto ruled = apply_rules(source, true)) return *ruled;
    return std::string(source);
}

const std::vector<std::pair<std::string, std::string>>& table_rows() { return table().rows; }

bool matches_pattern_rule(std::string_view text) { return apply_rules(text, false).has_value(); }

std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool prev_letter = false;
    const auto size = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < size) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, size, c);
        if (c < 0) {
            out.append(text.substr(start, i - start));
            prev_letter = false;
            continue;
        }
        bool letter = u_isalpha(c);
        UChar32 mapped = letter ? (prev_letter ? u_tolower(c) : u_totitle(c)) : c;
        char buf[4];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, mapped);
        out.append(buf, n);
        prev_letter = letter;
    }
    return out;
}

}  // namespace detail
}  // namespace quilvane::ui
