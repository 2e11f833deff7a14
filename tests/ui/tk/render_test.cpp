// Renders Arabic and English labels in a real window and saves a screenshot beside the
// test binary (arabic_render.png) so a person can check joining and reading order.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tk.h>
#include <vips/vips8>

#include <filesystem>

#include "app/ui/design_system.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui::tk {
namespace {

int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Grabs the window's pixels as RGB; empty when the visual is not true colour.
std::vector<std::uint8_t> grab(const Widget& w, int& width, int& height) {
    Tk_Window win =
        Tk_NameToWindow(interp().raw(), w.path().c_str(), Tk_MainWindow(interp().raw()));
    width = Tk_Width(win);
    height = Tk_Height(win);
    // Looked up at run time: the test binaries do not link libX11 themselves.
    using GetImage =
        XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    auto get_image = reinterpret_cast<GetImage>(dlsym(RTLD_DEFAULT, "XGetImage"));
    if (get_image == nullptr) return {};
    XImage* image = get_image(Tk_Display(win), Tk_WindowId(win), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint8_t> rgb;
    Visual* visual = Tk_Visual(win);
    if (visual->red_mask != 0) {
        const int rs = mask_shift(visual->red_mask), gs = mask_shift(visual->green_mask),
                  bs = mask_shift(visual->blue_mask);
        rgb.reserve(static_cast<size_t>(width * height * 3));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                rgb.push_back(static_cast<std::uint8_t>((p & visual->red_mask) >> rs));
                rgb.push_back(static_cast<std::uint8_t>((p & visual->green_mask) >> gs));
                rgb.push_back(static_cast<std::uint8_t>((p & visual->blue_mask) >> bs));
            }
        }
    }
    XDestroyImage(image);
    return rgb;
}

TEST(ArabicRender, ArabicAndEnglishLabelsRenderAndReadBackLogically) {
    QUILVANE_REQUIRE_TK();
    configure_ttk(Widget::root());
    Widget top = Widget::create(Widget::root(), "toplevel", {{"background", "#FFFFFF"}});
    top.geometry("560x360+0+0");
    const std::string arabic = "مرحبا بكم في كويلفان: طلب رقم 42 (جاهز)";
    const std::string english = "Welcome to Quilvane: order 42 (ready)";
    const std::string wrapped =
        "هذه رسالة طويلة تلتف على عدة أسطر ويجب أن تقرأ من اليمين إلى اليسار بالترتيب";
    set_display_direction(BaseDirection::Rtl);
    Widget ar = Widget::create(top, "label",
                               {{"font", FontToken{"Segoe UI", 16}},
                                {"text", arabic},
                                {"background", "#FFFFFF"},
                                {"anchor", "e"}});
    Widget en =
        Widget::create(top, "ttk::label", {{"text", english}, {"font", FontToken{"Segoe UI", 14}}});
    Widget wrap = Widget::create(top, "label",
                                 {{"font", FontToken{"Segoe UI", 13}},
                                  {"wraplength", 300},
                                  {"justify", "right"},
                                  {"text", wrapped},
                                  {"background", "#FFFFFF"}});
    Widget button = Widget::create(top, "button", {{"text", "حفظ التغييرات"}});
    // Shadda and tanween must sit on their letters, not beside them.
    const std::string marked = "تعذّر تسجيل الدخول · مساءً · محمّد · كتابٌ جديدٍ";
    Widget marks = Widget::create(
        top, "label",
        {{"font", FontToken{"Segoe UI", 20}}, {"text", marked}, {"background", "#FFFFFF"}});
    set_display_direction(BaseDirection::Auto);
    for (auto* w : {&ar, &en, &wrap, &button, &marks}) {
        w->pack({{"fill", "x"}, {"padx", 12}, {"pady", 6}});
    }
    // Mapped once the server says so; drawn when idle after its exposures, which are in
    // after a round trip; the picture is read after the drawing, as the server takes them
    // in order.
    ASSERT_TRUE(interp().run_until(
        [&] { return marks.viewable() && top.width() == 560 && top.height() == 360; }, 5000));
    interp().call({"winfo", "pointerxy", "."});
    interp().update();

    EXPECT_EQ(ar.cget("text"), arabic);
    EXPECT_EQ(en.cget("text"), english);
    EXPECT_EQ(wrap.cget("text"), wrapped);
    EXPECT_EQ(button.cget("text"), "حفظ التغييرات");
    EXPECT_EQ(marks.cget("text"), marked);
    EXPECT_EQ(interp().call({en.path(), "cget", "-text"}), english);
    EXPECT_EQ(interp().call({ar.path(), "cget", "-text"}),
              display_text(arabic, BaseDirection::Rtl));

    int width = 0;
    int height = 0;
    auto rgb = grab(top, width, height);
    ASSERT_FALSE(rgb.empty()) << "the display's visual is not true colour";
    size_t dark = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) dark += rgb[i] < 100 && rgb[i + 1] < 100;
    EXPECT_GT(dark, 500u) << "nothing was drawn";

    if (VIPS_INIT("tests_ui_tk") == 0) {
        const auto out =
            std::filesystem::read_symlink("/proc/self/exe").parent_path() / "arabic_render.png";
        vips::VImage::new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR)
            .pngsave(out.c_str());
        EXPECT_TRUE(std::filesystem::exists(out));
    }
    top.destroy();
}

}  // namespace
}  // namespace quilvane::ui::tk
