/*
 * Keeps the list of photos in a product editor and moves it between the server, the rows on screen
 * and the files a user picks. load() and choose() fill items_, render() rebuilds the rows from it,
 * and save() and remove() send changes and then correct each photo's record of what the server
 * holds. Thumbnails come back through a callback that calls render() again, so a row drawn with a
 * placeholder is redrawn later. attach() comes before load() and render(), which use the window
 * and host it stores.
 */
#include "app/ui/pages/product_editor_photos.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/common/base64.hpp"
#include "app/common/ids.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/signin/session_context.hpp"
#include "app/ui/components/mirror.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/pages/product_editor.hpp"
#include "app/ui/pages/products_tab.hpp"
#include "app/ui/tk/file_dialog.hpp"
#include "app/ui/tk/inputs.hpp"

namespace quilvane::ui {
namespace {

using components::mirror::anchor;
using components::mirror::justify;

constexpr int kThumb = 72;

tk::Value pair(int a, int b) {
    return tk::Value(std::vector<std::string>{std::to_string(a), std::to_string(b)});
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("The image file cannot be read.");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts empty, and choose() then uses the toolkit's own dialog. Being a function-local static, it
// is built on first use, whatever order other statics start in.
ImageFileChooser& chooser_slot() {
    static ImageFileChooser chooser;
    return chooser;
}

}  // namespace

ImageFileChooser set_image_file_chooser(ImageFileChooser chooser) {
    return std::exchange(chooser_slot(), std::move(chooser));
}

// Shared between choose(), which adds paths on the interface thread, and the thumbnail loader,
// which looks them up on workers. Entries stay after a photo is uploaded or removed, so a load
// still under way finds its path.
struct ProductEditorPhotos::Files {
    std::mutex mutex;
    std::map<std::int64_t, std::string> paths;  // thumbnail key of a chosen file -> path
};

tk::Widget editor_bin_button(const tk::Widget& parent, std::function<void()> action) {
    return tk::Widget::create(parent, "button",
                              {{"text", "🗑"},
                               {"command", std::move(action)},
                               {"font", tk::FontToken{"Segoe UI Emoji", 11}},
                               {"fg", color::danger},
                               {"bg", color::danger_soft},
                               {"activebackground", "#FEE2E2"},
                               {"activeforeground", color::danger},
                               {"relief", "flat"},
                               {"borderwidth", 0},
                               {"padx", 9},
                               {"pady", 5},
                               {"cursor", "hand2"},
                               {"takefocus", 1}});
}

ProductEditorPhotos::ProductEditorPhotos(ProductsTab& page, std::optional<std::int64_t> product_id,
                                         std::string general, Owner owner)
    : page_(page),
      product_id_(product_id),
      general_(std::move(general)),
      owner_(std::move(owner)),
      files_(std::make_shared<Files>()) {
    auto session = page_.context().session;
    auto files = files_;
    const std::int64_t product = product_id_.value_or(0);
    // The loader captures the session, the files and the product number by value and not `this`,
    // because a worker may still be running it while the editor goes away. Negative keys mean
    // local files, other keys are server ids.
    thumbs_ = std::make_unique<components::ProductPhotos>(
        [session, files, product](std::int64_t, std::int64_t thumb) {
            if (thumb < 0) {
                std::string path;
                {
                    // The lock covers just the copy of the path, so reading a large file does not
                    // block choose().
                    std::lock_guard lock(files->mutex);
                    path = files->paths.at(thumb);
                }
                return read_file(path);
            }
            return session->get_product_image_content(product, thumb).data;
        },
        components::kEditorPreviewSide,
        [this](std::int64_t thumb) {
            for (const auto& item : items_) {
                if (item->thumb_id == thumb) {
                    render();
                    return;
                }
            }
        });
}

ProductEditorPhotos::~ProductEditorPhotos() {
    // Goes first because its callback captures `this` and draws through members that are destroyed
    // later.
    thumbs_.reset();
    close_preview();
}

void ProductEditorPhotos::attach(tk::Widget window, tk::Widget host) {
    window_ = std::move(window);
    host_ = std::move(host);
}

bool ProductEditorPhotos::main_is_chosen() const {
    const std::string main = main_var_.get();
    return items_.empty() ||
           std::any_of(items_.begin(), items_.end(), [&](const auto& p) { return p->key == main; });
}

bool ProductEditorPhotos::colors_among(const std::set<std::string>& active) const {
    for (const auto& item : items_) {
        const auto color = color_of(*item);
        // Folds the photo's side alone, so `active` must already be folded: a choice of "Red"
        // passes when the set holds "red" but not when it holds "Red". A photo linked to no colour
        // passes.
        if (color && !active.count(text::casefold(*color))) return false;
    }
    return true;
}

// Precondition: product_id_ holds a value. Photos are added to what items_ already has, so a
// second call would list them twice.
bool ProductEditorPhotos::load() {
    Record images;
    try {
        images = page_.session().list_product_images(*product_id_);
    } catch (const std::exception& error) {
        page_.context().message_boxes->show_error(tr("Cannot load product images"),
                                                  tr(error.what()), window_);
        return false;
    }
    for (const Record& image : images) {
        auto item = std::make_shared<EditorPhoto>();
        item->id = whole_at(image, "id");
        item->key = fmt::format("saved-{}", *item->id);
        item->thumb_id = *item->id;
        const std::string color = text::trim(checked::string_if(image, "color"));
        // A photo without a colour shows the general label but keeps initial_color empty.
        // color_of() gives the same empty value for that label, so save() sees no change until
        // another colour is picked.
        item->choice.set(color.empty() ? general_ : color);
        if (!color.empty()) item->initial_color = color;
        item->initial_primary = checked::flag_if(image, "is_primary");
        if (item->initial_primary) main_var_.set(item->key);
        items_.push_back(item);
    }
    return true;
}

// Offers the general label, then the editor's colours without blanks or repeats in another case,
// then the photo's own choice if it is missing. With the label "All" and the texts " Red", "red"
// and "", the list is "All", "Red"; a photo linked to "Blue" also gets "Blue".
std::vector<std::string> ProductEditorPhotos::available_colors(const EditorPhoto& item) const {
    std::vector<std::string> out{general_};
    std::set<std::string> seen{text::casefold(general_)};
    for (const std::string& typed : owner_.colors()) {
        const std::string color = text::trim(typed);
        if (color.empty() || !seen.insert(text::casefold(color)).second) continue;
        out.push_back(color);
    }
    const std::string own = text::trim(item.choice.get());
    if (!own.empty() && std::find(out.begin(), out.end(), own) == out.end()) out.push_back(own);
    return out;
}

std::optional<std::string> ProductEditorPhotos::color_of(const EditorPhoto& item) const {
    const std::string choice = text::trim(item.choice.get());
    if (choice.empty() || choice == general_) return std::nullopt;
    return choice;
}

void ProductEditorPhotos::render() {
    if (owner_.closed()) return;
    close_preview();
    for (tk::Widget child : host_.children()) child.destroy();
    const std::string main = main_var_.get();
    // Settles the main photo before the radio buttons are made, so one of them appears selected. A
    // key that matches no photo gives way to the first photo's.
    if (!items_.empty() &&
        std::none_of(items_.begin(), items_.end(), [&](const auto& p) { return p->key == main; })) {
        main_var_.set(items_.front()->key);
    }
    const bool rtl = is_rtl();
    for (const auto& item : items_) {
        tk::Widget row =
            tk::Widget::create(host_, "frame", {{"bg", color::surface}, {"padx", 8}, {"pady", 7}});
        row.pack({{"fill", "x"}, {"pady", pair(0, 6)}});
        EditorPhoto* it = item.get();
        auto photo = thumbs_->scaled(item->thumb_id, kThumb);
        if (photo) {
            item->thumbnail = tk::Widget::create(row, "label",
                                                 {{"image", photo},
                                                  {"width", kThumb + 6},
                                                  {"height", kThumb + 6},
                                                  {"bg", color::surface_alt},
                                                  {"highlightthickness", 1},
                                                  {"highlightbackground", color::border},
                                                  {"bd", 0},
                                                  {"cursor", "hand2"}});
            item->thumbnail.bind("<Enter>", [this, it](const tk::Event&) { open_preview(*it); });
            item->thumbnail.bind("<Leave>", [this](const tk::Event&) { close_preview(); });
        } else {
            const bool failed = thumbs_->state(item->thumb_id) == components::PhotoState::Failed;
            item->thumbnail = tk::Widget::create(row, "label",
                                                 {{"text", failed ? "!" : "…"},
                                                  {"fg", failed ? color::danger : color::muted},
                                                  {"bg", color::surface_alt},
                                                  {"width", 10},
                                                  {"height", 4},
                                                  {"highlightthickness", 1},
                                                  {"highlightbackground", color::border}});
            // The loader ignores the product number it is handed and uses the one captured in the
            // constructor. A new product passes 0, and its photos, having negative keys, are read
            // from disk.
            thumbs_->request(product_id_.value_or(0), item->thumb_id);
        }
        const int thumb_col = rtl ? 3 : 0, combo_col = rtl ? 2 : 1, radio_col = rtl ? 1 : 2,
                  trash_col = rtl ? 0 : 3;
        item->thumbnail.grid(
            {{"row", 0}, {"column", thumb_col}, {"rowspan", 2}, {"padx", pair(0, 10)}});
        // Not bound to the choice variable: the box shows its texts in display form (Arabic
        // shaped), and reads back the logical choice.
        tk::Combobox combo(tk::Widget::create(
            row, "ttk::combobox",
            {{"state", "readonly"}, {"font", font::body}, {"justify", justify()}}));
        item->combo = combo;
        combo.values(available_colors(*item));
        combo.set(item->choice.get());
        // Rebuilds the list just before it drops down, because the editor's colour groups may have
        // changed since the row was drawn.
        combo.configure("postcommand", tk::Value([this, it, combo]() mutable {
                            combo.values(available_colors(*it));
                            combo.set(it->choice.get());
                        }));
        combo.bind("<<ComboboxSelected>>",
                   [it, combo](const tk::Event&) { it->choice.set(combo.get()); });
        item->combo.grid({{"row", 0}, {"column", combo_col}, {"sticky", "ew"}});
        tk::Widget::create(row, "label",
                           {{"text", tr("Linked color")},
                            {"bg", color::surface},
                            {"fg", color::muted},
                            {"font", font::small}})
            .grid({{"row", 1}, {"column", combo_col}, {"sticky", anchor()}});
        row.grid_columnconfigure(combo_col, {{"weight", 1}});
        tk::Widget::create(row, "radiobutton",
                           {{"text", tr("Main image")},
                            {"variable", main_var_},
                            {"value", item->key},
                            {"bg", color::surface},
                            {"activebackground", color::surface},
                            {"font", font::small_semibold}})
            .grid({{"row", 0}, {"column", radio_col}, {"rowspan", 2}, {"padx", 10}});
        editor_bin_button(row, [this, it] {
            remove(*it);
        }).grid({{"row", 0}, {"column", trash_col}, {"rowspan", 2}});
    }
    owner_.relayout();
}

void ProductEditorPhotos::choose() {
    tk::FileDialogOptions options{
        .title = tr("Choose product images"),
        .filetypes = {{tr("Product images"), {"*.jpg", "*.jpeg", "*.png"}}},
        .parent = window_};
    const std::vector<std::string> chosen =
        chooser_slot() ? chooser_slot()(options) : tk::ask_open_files(options);
    if (owner_.closed()) return;
    for (const std::string& path : chosen) {
        const std::string filename = std::filesystem::path(path).filename().string();
        const std::string type = image_content_type(filename);
        if (type.empty()) continue;
        auto item = std::make_shared<EditorPhoto>();
        item->key = "new-" + uuid4_hex();
        item->path = path;
        item->filename = filename;
        item->content_type = type;
        item->choice.set(general_);
        // Counts down from -1, because the loader takes a negative key for a local file. Picking
        // a.jpg and then b.png in a new product gives -1 and -2, and a.jpg becomes the main photo.
        item->thumb_id = next_new_thumb_--;
        {
            std::lock_guard lock(files_->mutex);
            files_->paths[item->thumb_id] = path;
        }
        if (main_var_.get().empty()) main_var_.set(item->key);
        items_.push_back(item);
    }
    render();
}

// A photo the server holds is deleted there at once, after a question; a file not yet uploaded is
// just dropped from the list. The argument must be an element of items_, since it is found by
// address.
void ProductEditorPhotos::remove(const EditorPhoto& item) {
    close_preview();
    auto& boxes = *page_.context().message_boxes;
    // A photo of a new product is saved once a save that failed later uploaded it.
    const std::optional<std::int64_t> product = product_id_ ? product_id_ : saved_product_id_;
    if (item.id && item.path.empty() && product) {
        if (!boxes.ask_yes_no(tr("Delete image"), tr("Delete this product image permanently?"),
                              window_) ||
            owner_.closed()) {
            return;
        }
        Record remaining;
        try {
            remaining = page_.session().delete_product_image(*product, *item.id);
        } catch (const std::exception& error) {
            boxes.show_error(tr("Cannot delete product image"), tr(error.what()), window_);
            return;
        }
        // The server may have made another photo primary. Taking the flags from its answer keeps
        // initial_primary equal to what is stored, which is what save() compares against.
        for (const auto& p : items_) {
            if (!p->id || !p->path.empty()) continue;
            p->initial_primary = false;
            for (const Record& r : remaining) {
                if (whole_at(r, "id") == *p->id) {
                    p->initial_primary = checked::flag_if(r, "is_primary");
                }
            }
        }
        for (const Record& r : remaining) {
            if (checked::flag_if(r, "is_primary")) {
                main_var_.set(fmt::format("saved-{}", whole_at(r, "id")));
            }
        }
        // Swaps this product's rows in the page's list and keeps those of other products. If
        // product 7 had photos 1, 2 and 3 and 2 is deleted, its three rows are left out and 1 and
        // 3 are added at the end.
        Record images = Record::array();
        for (const Record& r : page_.all_images()) {
            if (whole_at(r, "product_id") != *product) images.push_back(r);
        }
        for (const Record& r : remaining) images.push_back(r);
        page_.all_images() = images;
        page_.table().set_images(images);
        page_.apply_filter();
    }
    // Compared before the erase, which can free the photo that `item` refers to.
    const bool was_main = item.key == main_var_.get();
    std::erase_if(items_, [&](const auto& p) { return p.get() == &item; });
    // The empty key, set when no photo is left, lets the next file picked in choose() become the
    // main one.
    if (was_main) main_var_.set(items_.empty() ? "" : items_.front()->key);
    render();
}

// Stops at the first failure, and what was sent before it stays sent. Each photo's id, path and
// initial values are updated once its request succeeds, so if the third of three uploads fails, a
// retry sends that one alone. The remembered product number lets remove() delete the two already
// uploaded.
bool ProductEditorPhotos::save(std::int64_t product) {
    saved_product_id_ = product;
    std::vector<std::shared_ptr<EditorPhoto>> order;
    const std::string main = main_var_.get();
    // Two passes put the main photo in front and keep the others in their order: keys a, b, c with
    // b as main give b, a, c.
    for (const auto& p : items_) {
        if (p->key == main) order.push_back(p);
    }
    for (const auto& p : items_) {
        if (p->key != main) order.push_back(p);
    }
    try {
        for (const auto& item : order) {
            const auto color = color_of(*item);
            const bool primary = item->key == main;
            const Record color_value = color ? Record(*color) : Record();
            if (!item->path.empty()) {
                const Record answer = page_.session().add_product_image(
                    product, Record{{"filename", item->filename},
                                    {"content_type", item->content_type},
                                    {"data_base64", base64_encode(read_file(item->path))},
                                    {"color", color_value},
                                    {"is_primary", primary}});
                // The new photo's id is worked out from the listed ones as the highest that no
                // item holds yet: with 4 and 6 held and 4, 6 and 9 listed, it is 9.
                std::optional<std::int64_t> fresh;
                for (const Record& r : answer) {
                    const std::int64_t id = whole_at(r, "id");
                    const bool held = std::any_of(items_.begin(), items_.end(),
                                                  [&](const auto& p) { return p->id == id; });
                    if (!held && (!fresh || id > *fresh)) fresh = id;
                }
                item->id = fresh;
                // An empty path marks the photo as uploaded for later calls of save() and
                // remove(). Its thumb_id stays negative, so its thumbnail still comes from the
                // local file.
                item->path.clear();
                item->initial_color = color;
                item->initial_primary = primary;
            } else if (item->id &&
                       (color != item->initial_color || primary != item->initial_primary)) {
                // Moving the main flag from the first photo to the third takes two requests: the
                // third photo's with true, then the first one's with false. Photos with the same
                // colour and flag as before are not sent.
                page_.session().update_product_image(
                    product, *item->id, Record{{"color", color_value}, {"is_primary", primary}});
                item->initial_color = color;
                item->initial_primary = primary;
            }
            if (owner_.closed()) return false;
        }
    } catch (const std::exception& error) {
        owner_.refuse("Cannot save product images", error.what());
        return false;
    }
    return true;
}

void ProductEditorPhotos::open_preview(const EditorPhoto& item) {
    close_preview();
    auto picture = thumbs_->scaled(item.thumb_id, components::kEditorPreviewSide);
    if (!picture || !item.thumbnail.valid() || !item.thumbnail.exists()) return;
    preview_ = tk::Widget::create(window_, "toplevel", {{"bg", color::primary}});
    preview_.wm("overrideredirect", {1});
    preview_.wm("attributes", {"-topmost", 1});
    tk::Widget frame = tk::Widget::create(preview_, "frame",
                                          {{"bg", color::surface},
                                           {"padx", 8},
                                           {"pady", 8},
                                           {"highlightthickness", 2},
                                           {"highlightbackground", color::primary}});
    frame.pack();
    tk::Widget::create(frame, "label", {{"image", picture}, {"bg", color::surface}, {"bd", 0}})
        .pack();
    // Tk works out requested sizes when idle; without this call the sizes read next would not yet
    // reflect the picture.
    preview_.update_idletasks();
    const int w = preview_.reqwidth(), h = preview_.reqheight();
    const int left = item.thumbnail.rootx(), top = item.thumbnail.rooty();
    const int right = left + item.thumbnail.width();
    const int sw = preview_.screenwidth(), sh = preview_.screenheight();
    // Prefers the right side with a 12 pixel gap and flips to the left when that would cross the
    // screen's margin. On a 1920 by 1080 screen, an 80 wide thumbnail at (1600, 900) and a 380 by
    // 380 preview give x = 1692, too far right, so x = 1600 - 380 - 12 = 1208, and y = min(900,
    // 688) = 688. The final max keeps the top left corner on screen even for an oversized preview.
    int x = right + 12;
    if (x + w > sw - 12) x = left - w - 12;
    const int y = std::min(top, sh - h - 12);
    preview_.geometry(fmt::format("+{}+{}", std::max(12, x), std::max(12, y)));
}

void ProductEditorPhotos::close_preview() {
    if (preview_.valid() && preview_.exists()) preview_.destroy();
    preview_ = tk::Widget();
}

}  // namespace quilvane::ui
