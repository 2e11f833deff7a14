#pragma once
// The product editor: the Products page's modal window in which a product is created or
// edited as a whole (details, colours with their sizes, stock and unit cost, photos).
// A save sends the whole option tree in one idempotent request, then uploads new photos
// (the main one first) and updates changed ones; deleting a saved photo takes effect at
// once (the photos are ProductEditorPhotos'). Server calls run on the interface thread;
// only thumbnails decode on workers.
// Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/product_photos.hpp"
#include "app/ui/components/scrollable_frame.hpp"
#include "app/ui/pages/product_editor_photos.hpp"
#include "app/ui/tk/file_dialog.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

class ProductsTab;

// Picks image files (several at once); no paths when cancelled.
using ImageFileChooser =
    std::function<std::vector<std::string>(const tk::FileDialogOptions& options)>;
// Replaces the chooser the editor uses (tests); an empty one restores the toolkit's.
// Returns the previous one.
ImageFileChooser set_image_file_chooser(ImageFileChooser chooser);

// "image/jpeg" or "image/png" by the file name's extension in any letter case, else "".
std::string image_content_type(std::string_view filename);
// A whole number of 0 or more, read by typed_number: an optional sign and digits of any
// script.
std::optional<std::int64_t> parse_stock(std::string_view text);
// A decimal number of 0 or more, read by typed_number: an optional sign, digits of any
// script and one decimal mark ("." or U+066B); "inf" and "nan" are not numbers.
std::optional<double> parse_unit_cost(std::string_view text);
// A stored number as the form shows it: shortest exact decimal with at least one
// decimal (100 -> "100.0", 12.5 -> "12.5"); "" for none.
std::string prefill_number(const Record& value);
// The member `key` of a row when it is a whole number, else 0.
std::int64_t whole_at(const Record& row, std::string_view key);

class ProductEditor {
  public:
    struct SizeRow {
        std::optional<std::int64_t> variant_id;
        tk::Variable size, stock, cost;
    };
    struct ColorGroup {
        tk::Variable color;
        std::vector<std::shared_ptr<SizeRow>> rows;
    };
    using PhotoItem = EditorPhoto;

    // Opens the editor for one product's rows (catalogue order), or for a new product
    // with none. A failed photo list shows its error and leaves the editor closed.
    // `on_closed` runs whenever the editor ends.
    ProductEditor(ProductsTab& page, const Record& rows, std::function<void()> on_closed);
    ~ProductEditor();
    ProductEditor(const ProductEditor&) = delete;
    ProductEditor& operator=(const ProductEditor&) = delete;

    bool closed() const { return closed_; }
    tk::Widget window() const { return window_; }
    std::optional<std::int64_t> product_id() const { return product_id_; }
    tk::Variable& name() { return name_; }
    tk::Variable& description() { return description_; }
    tk::Variable& price() { return price_; }
    std::vector<std::shared_ptr<ColorGroup>>& groups() { return groups_; }
    std::vector<std::shared_ptr<PhotoItem>>& photos() { return photos_->items(); }
    // The key of the photo chosen as main ("" with none).
    std::string main_choice() const { return photos_->main_choice(); }
    void set_main_choice(const std::string& key) { photos_->set_main_choice(key); }
    const std::optional<std::string>& pending_request_id() const { return pending_id_; }
    components::ProductPhotos& thumbnails() { return photos_->thumbnails(); }
    components::ScrollableFrame body() const { return body_; }
    tk::Widget save_button() const { return save_button_; }
    tk::Widget preview() const { return photos_->preview(); }

    void add_color();
    void add_size(ColorGroup& group);
    void remove_color(const ColorGroup& group);
    void remove_size(ColorGroup& group, const SizeRow& row);
    // The file chooser, then one item per JPEG or PNG file.
    void choose_images() { photos_->choose(); }
    void remove_image(const PhotoItem& item) { photos_->remove(item); }
    // What the photo's drop-down offers now.
    std::vector<std::string> available_image_colors(const PhotoItem& item) const {
        return photos_->available_colors(item);
    }
    // The photo's linked colour: its choice trimmed, none for "" or the general label.
    std::optional<std::string> image_color(const PhotoItem& item) const {
        return photos_->color_of(item);
    }
    void save();
    void cancel();
    void open_preview(const PhotoItem& item) { photos_->open_preview(item); }
    void close_preview() { photos_->close_preview(); }

  private:
    void build(bool editing);
    void render_groups();
    void close();
    void refuse(const std::string& title, const std::string& message);
    tk::Widget field(const tk::Widget& parent, std::string_view caption, tk::Variable& var);
    // Gives the keyboard focus to the input of a box made by field().
    static void focus_field(const tk::Widget& box);

    ProductsTab& page_;
    std::function<void()> on_closed_;
    std::optional<std::int64_t> product_id_;
    std::string general_;
    tk::Widget window_;
    components::ScrollableFrame body_;
    tk::Widget groups_host_;
    tk::Widget save_button_;
    tk::Variable name_, description_, price_;
    std::vector<std::shared_ptr<ColorGroup>> groups_;
    // The first field of each colour group and size row as last drawn, by the group's or
    // row's address: a new one takes the focus.
    std::map<const void*, tk::Widget> first_field_;
    tk::Widget name_field_;
    std::optional<Record> pending_payload_;
    std::optional<std::string> pending_id_;
    std::unique_ptr<ProductEditorPhotos> photos_;
    bool closed_ = false;
};

}  // namespace quilvane::ui
