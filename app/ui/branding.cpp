#include "app/ui/branding.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/integrations/brand_assets.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/prescaled_images.hpp"
#include "app/ui/tk/image.hpp"

namespace quilvane::ui {
namespace {

constexpr std::string_view kCacheKey = "_brand_photos";
constexpr std::string_view kIconKey = "_brand_icon";
// Our logo is 512 pixels square; anything far larger is not it.
constexpr long long kMaxLogoPixels = 4096LL * 4096LL;

using PhotoCache = std::map<int, std::shared_ptr<tk::Photo>>;

std::optional<std::filesystem::path>& logo_override() {
    static std::optional<std::filesystem::path> path;
    return path;
}

// The logo file read once: the sizes the build made come from its bytes when they are
// the shipped logo's; any other size or file is decoded once (through the image module)
// and every size of every window resized from that.
struct LoadedLogo {
    std::filesystem::path file;
    std::string bytes;
    bool shipped = false;
    std::optional<tk::RgbaImage> decoded;
};

std::optional<LoadedLogo>& loaded_logo() {
    static std::optional<LoadedLogo> logo;
    return logo;
}

LoadedLogo& loaded(const std::filesystem::path& file) {
    auto& logo = loaded_logo();
    if (logo && logo->file == file) return *logo;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes.empty()) throw BrandImageError("The brand logo could not be read.");
    const bool shipped = bytes == prescaled::logo_source();
    logo = LoadedLogo{file, std::move(bytes), shipped, std::nullopt};
    return *logo;
}

const tk::RgbaImage& decoded(LoadedLogo& logo) {
    if (logo.decoded) return *logo.decoded;
    try {
        logo.decoded = tk::decode_brand_logo(logo.bytes, kMaxLogoPixels);
    } catch (const tk::ImageTooLarge&) {
        throw BrandImageError("The brand logo is too large.");
    } catch (const tk::ImageError&) {
        throw BrandImageError("The brand logo could not be read.");
    }
    return *logo.decoded;
}

// RGBA pixels of the logo at size x size, Lanczos3 resampled.
std::vector<std::uint8_t> logo_pixels(const std::filesystem::path& file, int size) {
    LoadedLogo& logo = loaded(file);
    if (logo.shipped) {
        for (const prescaled::SizedLogo& made : prescaled::logo_sizes()) {
            if (made.size != size) continue;
            return {made.image.rgba, made.image.rgba + static_cast<std::size_t>(size) * size * 4};
        }
    }
    try {
        return tk::resize_brand_logo(decoded(logo), size).rgba;
    } catch (const tk::ImageError&) {
        throw BrandImageError("The brand logo could not be decoded.");
    }
}

}  // namespace

std::filesystem::path brand_logo_file() {
    return logo_override() ? *logo_override() : integrations::brand_logo_path();
}

void set_brand_logo_file(std::optional<std::filesystem::path> path) {
    logo_override() = std::move(path);
    loaded_logo().reset();
}

std::shared_ptr<tk::Photo> brand_photo(const tk::Widget& master, int size) {
    size = std::max(16, size);
    tk::Widget top = master.toplevel();
    auto cache = std::static_pointer_cast<PhotoCache>(top.kept(kCacheKey));
    if (!cache) {
        cache = std::make_shared<PhotoCache>();
        top.keep(kCacheKey, cache);
    }
    auto found = cache->find(size);
    if (found != cache->end()) return found->second;
    const auto pixels = logo_pixels(brand_logo_file(), size);
    std::shared_ptr<tk::Photo> photo;
    try {
        photo = tk::Photo::from_rgba(size, size, pixels.data());
    } catch (const tk::TclError&) {
        throw BrandImageError("The toolkit refused the brand logo.");
    }
    (*cache)[size] = photo;
    return photo;
}

tk::Widget logo_label(const tk::Widget& parent, int size, std::optional<std::string> background) {
    const std::string bg = background ? *background : parent.cget("background");
    tk::Widget label = tk::Widget::create(
        parent, "label", {{"background", bg}, {"borderwidth", 0}, {"highlightthickness", 0}});
    try {
        auto photo = brand_photo(parent, size);
        label.configure("image", photo);
        label.keep("_logo", photo);
    } catch (const BrandImageError&) {
    }
    return label;
}

bool apply_window_brand(tk::Widget window) {
    try {
        auto photo = brand_photo(window, 64);
        window.iconphoto(*photo, true);
        window.keep(kIconKey, photo);
        return true;
    } catch (const BrandImageError&) {
        return false;
    } catch (const tk::TclError&) {
        return false;
    }
}

tk::Widget auth_brand_header(const tk::Widget& parent,
                             std::function<void(const std::string&)> on_language) {
    const std::string& surface = color::surface;
    const bool rtl = is_rtl();
    const std::string reading_side = components::mirror::start_side();
    const std::string other_side = components::mirror::end_side();

    tk::Widget row = tk::Widget::create(parent, "frame", {{"background", surface}});
    row.pack({{"fill", "x"}, {"pady", tk::Value(std::vector<std::string>{"0", "8"})}});

    tk::Widget brand = tk::Widget::create(row, "frame", {{"background", surface}});
    brand.pack({{"side", reading_side}});
    logo_label(brand, 40, surface).pack({{"side", reading_side}});
    // The name stands beside the logo, toward the middle of the row.
    tk::Widget::create(brand, "label",
                       {{"text", tr("Quilvane")},
                        {"background", surface},
                        {"foreground", color::text},
                        {"font", font::brand}})
        .pack({{"side", reading_side}, {"padx", components::mirror::pad(10, 0)}});

    const std::string target = rtl ? "en" : "ar";
    tk::Options options{{"text", rtl ? "English" : "\u0627\u0644\u0639\u0631\u0628\u064A\u0629"},
                        {"command",
                         [on_language, target] {
                             if (on_language) on_language(target);
                         }},
                        {"relief", "flat"},
                        {"borderwidth", 0},
                        {"background", surface},
                        {"activebackground", surface},
                        {"foreground", color::primary},
                        {"activeforeground", color::primary_hover},
                        {"cursor", "hand2"}};
    for (auto& option : focus_outline(surface)) options.push_back(std::move(option));
    tk::Widget button = tk::Widget::create(row, "button", options);
    button.pack({{"side", other_side}});
    return row;
}

}  // namespace quilvane::ui
