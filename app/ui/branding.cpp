/*
 * Supplies the logo as toolkit images and builds the label, window icon and header row that show
 * it. A request passes through two caches: the top-level window's map of finished photos by size,
 * then one decoded copy of the file from which new sizes are resampled. Loading failures surface
 * as BrandImageError, which the label and icon helpers absorb so that a window still opens without
 * its logo. The caches are shared without a lock, so the calls belong on the interface thread.
 */
#include "app/ui/branding.hpp"

#include <vips/vips8>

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

// The logo file decoded once (sRGB with alpha, 8 bits, held in memory): every size
// of every window is resized from it instead of reading and decoding the file again.
struct DecodedLogo {
    std::filesystem::path file;
    vips::VImage image;
};

std::optional<DecodedLogo>& decoded_logo() {
    static std::optional<DecodedLogo> logo;
    return logo;
}

vips::VImage decoded(const std::filesystem::path& file) {
    auto& logo = decoded_logo();
    // Keyed by path only: a file changed on disk under the same name is not noticed until
    // set_brand_logo_file drops the copy.
    if (logo && logo->file == file) return logo->image;
    try {
        tk::start_image_library();
    } catch (const tk::ImageError&) {
        throw BrandImageError("The image library could not start.");
    }
    // Read once here: a load from the file would open it again for every loader's sniff
    // and once more for the pixels.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || bytes.empty()) throw BrandImageError("The brand logo could not be read.");
    vips::VImage image = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // Only the header needs to have been parsed here, as libvips computes pixels on demand, so an
    // oversized image is refused before its pixels are held. The cast keeps the product from
    // overflowing int; exactly 4096 by 4096 still passes.
    if (static_cast<long long>(image.width()) * image.height() > kMaxLogoPixels) {
        throw BrandImageError("The brand logo is too large.");
    }
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    // An opaque alpha band is added so that later steps can count on four bytes per pixel.
    if (!image.has_alpha()) image = image.bandjoin_const({255});
    // In memory before `bytes`, which the load reads from, goes.
    image = image.cast(VIPS_FORMAT_UCHAR).copy_memory();
    // Stored only after every step succeeded, so a failed load is tried again on the next request.
    logo = DecodedLogo{file, image};
    return image;
}

// RGBA pixels of the logo at size x size, Lanczos3 resampled.
std::vector<std::uint8_t> logo_pixels(const std::filesystem::path& file, int size) {
    try {
        vips::VImage image = decoded(file);
        // Width and height are scaled separately, so a logo that is not square is stretched to
        // fill the square. For size 64, a 512 pixel side gives a factor of 0.125.
        image = image.resize(static_cast<double>(size) / image.width(),
                             vips::VImage::option()
                                 ->set("vscale", static_cast<double>(size) / image.height())
                                 ->set("kernel", VIPS_KERNEL_LANCZOS3));
        // Rounding can leave a pixel more or less; pad or cut to the exact size.
        if (image.width() != size || image.height() != size) {
            image = image.embed(0, 0, size, size,
                                vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        std::size_t length = 0;
        void* raw = image.write_to_memory(&length);
        std::vector<std::uint8_t> pixels(static_cast<std::uint8_t*>(raw),
                                         static_cast<std::uint8_t*>(raw) + length);
        // The buffer comes from GLib's allocator and has been copied into the vector, so it is
        // released with g_free.
        g_free(raw);
        // Photo::from_rgba is handed a bare pointer, so the length is proved first: size 40 needs
        // 40 * 40 * 4 = 6400 bytes. A source with another number of bands fails here.
        if (pixels.size() != static_cast<std::size_t>(size) * size * 4) {
            throw BrandImageError("The brand logo could not be decoded.");
        }
        return pixels;
    } catch (const vips::VError&) {
        // Also covers libvips errors raised inside decoded(); a BrandImageError from there passes
        // through with its own message.
        throw BrandImageError("The brand logo could not be read.");
    }
}

}  // namespace

std::filesystem::path brand_logo_file() {
    return logo_override() ? *logo_override() : integrations::brand_logo_path();
}

void set_brand_logo_file(std::optional<std::filesystem::path> path) {
    logo_override() = std::move(path);
    // Drops the decoded copy only. Photos already cached by a window stay, so that window keeps
    // the earlier logo at those sizes.
    decoded_logo().reset();
}

std::shared_ptr<tk::Photo> brand_photo(const tk::Widget& master, int size) {
    // Raised before the lookup, so sizes 5 and 16 share one cache entry.
    size = std::max(16, size);
    tk::Widget top = master.toplevel();
    // The cast is unchecked: nothing but a PhotoCache may be kept under this key.
    auto cache = std::static_pointer_cast<PhotoCache>(top.kept(kCacheKey));
    if (!cache) {
        cache = std::make_shared<PhotoCache>();
        top.keep(kCacheKey, cache);
    }
    auto found = cache->find(size);
    if (found != cache->end()) return found->second;
    // A failure throws before the cache is written, so a later call can still succeed.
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
        // The label holds its own reference, so the image does not depend on the window's cache
        // alone.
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

    // The button offers the language not in use, and its caption is written in that language so
    // that its readers recognise it.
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
    // Appended after the options above, so the button also gets the design system's focus outline
    // for this surface.
    for (auto& option : focus_outline(surface)) options.push_back(std::move(option));
    tk::Widget button = tk::Widget::create(row, "button", options);
    button.pack({{"side", other_side}});
    return row;
}

}  // namespace quilvane::ui
