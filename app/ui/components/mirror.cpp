/*
 * Turns reading-order sides and positions into the left and right that Tk expects, swapping them
 * when is_rtl() holds and passing them through otherwise; it keeps no state.
 */
#include "app/ui/components/mirror.hpp"

#include <cmath>

#include "app/ui/i18n.hpp"
#include "app/ui/tk/layout.hpp"

namespace quilvane::ui::components::mirror {

std::string anchor() { return is_rtl() ? "e" : "w"; }
std::string justify() { return is_rtl() ? "right" : "left"; }
std::string start_side() { return is_rtl() ? "right" : "left"; }
std::string end_side() { return is_rtl() ? "left" : "right"; }

tk::Value pad(int start, int end) {
    const bool rtl = is_rtl();
    // pad(5, 0) gives {5, 0} in English and {0, 5} in Arabic, as Tk reads the pair left first.
    return tk::Value(std::vector<std::string>{std::to_string(rtl ? end : start),
                                              std::to_string(rtl ? start : end)});
}

double across(double english) {
    // Rounded so that 0.92 mirrors to the 0.08 Tk prints back, not 0.07999999999999996.
    return is_rtl() ? std::round((1.0 - english) * 1e6) / 1e6 : english;
}

int column(int column, int count) { return tk::mirrored_column(column, count, is_rtl()); }

}  // namespace quilvane::ui::components::mirror
