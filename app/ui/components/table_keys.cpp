#include "app/ui/components/table_keys.hpp"

#include <string>
#include <vector>

namespace quilvane::ui::components {
namespace {

constexpr const char* kKeysTag = "QuilvaneTableKeys";

// The toolkit's arrow keys move from the tree's focus row and do nothing without one (a
// refill drops it), and it gives Home, End, Space and Return nothing to do in a flat
// list. Without a focus row an arrow starts from the selected row, else takes the first
// (Down) or the last (Up) row. Return opens only a row that is there to open.
void define_keys_tag() {
    static bool defined = false;
    if (defined) return;
    tk::interp().eval_trusted(R"(namespace eval ::quilvane::table {
    proc go {w row} {
        $w focus $row
        $w see $row
        if {[$w cget -selectmode] ne "none"} { $w selection set [list $row] }
    }
    proc arrow {w last} {
        set row [$w focus]
        if {$row ne "" && [$w exists $row]} return
        set selected [$w selection]
        if {[llength $selected]} { $w focus [lindex $selected 0]; return }
        set rows [$w children {}]
        if {![llength $rows]} return
        go $w [lindex $rows [expr {$last ? "end" : 0}]]
        return -code break
    }
    proc edge {w last} {
        set rows [$w children {}]
        if {[llength $rows]} { go $w [lindex $rows [expr {$last ? "end" : 0}]] }
    }
    proc choose {w open} {
        set row [$w focus]
        if {$row eq "" || ![$w exists $row]} {
            set row [lindex [$w selection] 0]
            if {$row eq "" && !$open} { set row [lindex [$w children {}] 0] }
            if {$row eq ""} return
        }
        if {[$w selection] ne [list $row]} { go $w $row } else { $w focus $row; $w see $row }
        if {$open && [llength [$w selection]]} { event generate $w <<QuilvaneTableOpen>> }
    }
    proc double {w x y} {
        if {[$w identify item $x $y] eq ""} return
        if {[$w identify region $x $y] ni {cell tree}} return
        event generate $w <<QuilvaneTableOpen>>
    }
}
bind QuilvaneTableKeys <KeyPress-Down> {::quilvane::table::arrow %W 0}
bind QuilvaneTableKeys <KeyPress-Up> {::quilvane::table::arrow %W 1}
foreach {key last} {Home 0 KP_Home 0 End 1 KP_End 1} {
    bind QuilvaneTableKeys <KeyPress-$key> "::quilvane::table::edge %W $last; break"
}
bind QuilvaneTableKeys <KeyPress-space> {::quilvane::table::choose %W 0; break}
bind QuilvaneTableKeys <KeyPress-Return> {::quilvane::table::choose %W 1; break}
bind QuilvaneTableKeys <KeyPress-KP_Enter> {::quilvane::table::choose %W 1; break}
bind QuilvaneTableKeys <Double-Button-1> {::quilvane::table::double %W %x %y})");
    defined = true;
}

}  // namespace

void install_table_keys(const tk::Widget& tree) {
    define_keys_tag();
    auto& ip = tk::interp();
    const std::vector<std::string> now = ip.split_list(ip.call({"bindtags", tree.path()}));
    if (!now.empty() && now.front() == kKeysTag) return;
    std::vector<std::string> tags{std::string(kKeysTag)};
    tags.insert(tags.end(), now.begin(), now.end());
    ip.call({"bindtags", tree.path(), tags});
}

}  // namespace quilvane::ui::components
