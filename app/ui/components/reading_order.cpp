#include "app/ui/components/reading_order.hpp"

#include <string>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {
namespace {

// A container's children for the walk. Packed children: those packed from the bottom
// come after the rest (in stacking order), lowest last; in a row of side-by-side children,
// those packed from the reading start as they stand from it, then those from the far end
// as they stand towards it. Gridded children: by row, then across the row in reading order.
// Within a row, buttons come after the other children. Anything else keeps its place.
constexpr const char* kOrderScript = R"(
proc ::quilvane_row_fields_first {row} {
    set fields {}
    set buttons {}
    foreach w $row {
        if {[winfo class $w] in {Button TButton}} { lappend buttons $w } else { lappend fields $w }
    }
    return [concat $fields $buttons]
}
proc ::quilvane_pack_order {children slaves} {
    set start [expr {$::quilvane_reading_rtl ? "right" : "left"}]
    set row 1
    foreach w $slaves {
        if {[dict get [pack info $w] -side] ni {left right}} { set row 0 }
    }
    set front {}
    set back {}
    if {$row} {
        foreach w $slaves {
            if {[dict get [pack info $w] -side] eq $start} {
                lappend front $w
            } else {
                set back [linsert $back 0 $w]
            }
        }
        return [::quilvane_row_fields_first [concat $front $back]]
    }
    foreach w $children {
        if {$w ni $slaves} continue
        if {[dict get [pack info $w] -side] ne "bottom"} { lappend front $w }
    }
    foreach w $slaves {
        if {[dict get [pack info $w] -side] eq "bottom"} { set back [linsert $back 0 $w] }
    }
    return [concat $front $back]
}
proc ::quilvane_grid_order {slaves} {
    set keyed {}
    foreach w $slaves {
        set info [grid info $w]
        set column [dict get $info -column]
        if {$::quilvane_reading_rtl} { set column [expr {-$column}] }
        lappend keyed [list [dict get $info -row] $column $w]
    }
    set ordered {}
    set row {}
    set at ""
    foreach item [lsort -integer -index 0 [lsort -integer -index 1 $keyed]] {
        if {$at ne "" && [lindex $item 0] != $at} {
            lappend ordered {*}[::quilvane_row_fields_first $row]
            set row {}
        }
        set at [lindex $item 0]
        lappend row [lindex $item 2]
    }
    return [concat $ordered [::quilvane_row_fields_first $row]]
}
proc ::quilvane_reading_children {w} {
    set children [winfo children $w]
    if {[llength $children] < 2} { return $children }
    # Only its own children: a window packed -in it from elsewhere is walked where it is.
    set slaves [lmap s [pack slaves $w] {expr {$s in $children ? $s : [continue]}}]
    if {[llength $slaves] >= 2} {
        set ordered [::quilvane_pack_order $children $slaves]
    } else {
        set slaves [lmap s [grid slaves $w] {expr {$s in $children ? $s : [continue]}}]
        if {[llength $slaves] < 2} { return $children }
        set ordered [::quilvane_grid_order $slaves]
    }
    # The managed children take the places they held among the others, in their new order.
    set result {}
    set next 0
    foreach child $children {
        if {$child in $slaves} {
            lappend result [lindex $ordered $next]
            incr next
        } else {
            lappend result $child
        }
    }
    return $result
}
auto_load ::tk_focusNext
auto_load ::tk_focusPrev
foreach name {::tk_focusNext ::tk_focusPrev} {
    set body [string map {{winfo children} ::quilvane_reading_children} [info body $name]]
    proc $name w "::quilvane_read_direction\n$body"
}
)";

}  // namespace

void install_reading_order() {
    auto& ip = tk::interp();
    // Once per interpreter: a program or test that makes a new one installs it again.
    if (!ip.call({"info", "procs", "::quilvane_reading_children"}).empty()) return;
    // The walk asks for the language each time: a screen built after a switch reads anew.
    ip.set_var("::quilvane_reading_rtl", "0");
    const std::string refresh = ip.call(
        {"set", "::quilvane_direction_command",
         tk::Value([] { tk::interp().set_var("::quilvane_reading_rtl", is_rtl() ? "1" : "0"); })});
    ip.eval_trusted("proc ::quilvane_read_direction {} {" + refresh + "}");
    ip.eval_trusted(kOrderScript);
}

}  // namespace quilvane::ui::components
