#pragma once
// The product editor's photos: the saved ones listed when the editor opens, files chosen
// to be uploaded, each one's linked colour and which is the main one, their thumbnails
// (decoded on workers) with a larger preview on hover, deleting a saved photo at once,
// and uploading and updating them after the catalogue save. Interface thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/components/product_photos.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

class ProductsTab;

struct EditorPhoto {
    std::optional<std::int64_t> id;            // none until uploaded
    std::string key;                           // "saved-<id>" or "new-<32 hex>"
    std::string path, filename, content_type;  // a chosen file not uploaded yet
    tk::Variable choice;                       // the linked-colour drop-down
    std::optional<std::string> initial_color;
    bool initial_primary = false;
    std::int64_t thumb_id = 0;  // the thumbnail's key in thumbnails()
    tk::Widget thumbnail;       // the drawn thumbnail or placeholder
    tk::Widget combo;
};

// The editor's red bin button, which takes the keyboard focus like any button.
tk::Widget editor_bin_button(const tk::Widget& parent, std::function<void()> action);

class ProductEditorPhotos {
  public:
    // What the photos ask of the editor that holds them.
    struct Owner {
        std::function<bool()> closed;                      // the editor has ended
        std::function<std::vector<std::string>()> colors;  // its colour groups' texts
        std::function<void()> relayout;                    // after the rows changed
        std::function<void(const std::string& title, const std::string& message)> refuse;
    };

    // `general` is the drop-down's text for a photo linked to no colour.
    ProductEditorPhotos(ProductsTab& page, std::optional<std::int64_t> product_id,
                        std::string general, Owner owner);
    ~ProductEditorPhotos();
    ProductEditorPhotos(const ProductEditorPhotos&) = delete;
    ProductEditorPhotos& operator=(const ProductEditorPhotos&) = delete;

    // The rows are drawn in `host`; `window` parents the chooser, the boxes and the preview.
    void attach(tk::Widget window, tk::Widget host);
    // Lists a saved product's photos; false, with the error shown, when that fails.
    bool load();
    void render();

    std::vector<std::shared_ptr<EditorPhoto>>& items() { return items_; }
    std::string main_choice() const { return main_var_.get(); }
    void set_main_choice(const std::string& key) { main_var_.set(key); }
    components::ProductPhotos& thumbnails() { return *thumbs_; }
    tk::Widget preview() const { return preview_; }

    // The file chooser, then one item per JPEG or PNG file.
    void choose();
    void remove(const EditorPhoto& item);
    std::vector<std::string> available_colors(const EditorPhoto& item) const;
    // The photo's linked colour: its choice trimmed, none for "" or the general label.
    std::optional<std::string> color_of(const EditorPhoto& item) const;
    // Whether the main choice is one of the photos (true with none).
    bool main_is_chosen() const;
    // Whether every linked colour is among `active` (case-folded colour texts).
    bool colors_among(const std::set<std::string>& active) const;
    // Uploads new photos (the main one first) and updates changed ones of `product`, the
    // product the catalogue save answered; false, refused, when one fails or the editor
    // ended meanwhile.
    bool save(std::int64_t product);
    void open_preview(const EditorPhoto& item);
    void close_preview();

  private:
    ProductsTab& page_;
    std::optional<std::int64_t> product_id_;
    std::optional<std::int64_t> saved_product_id_;  // what the last catalogue save answered
    std::string general_;
    Owner owner_;
    tk::Widget window_;
    tk::Widget host_;
    tk::Widget preview_;
    tk::Variable main_var_;
    std::vector<std::shared_ptr<EditorPhoto>> items_;
    struct Files;
    std::shared_ptr<Files> files_;
    std::int64_t next_new_thumb_ = -1;
    std::unique_ptr<components::ProductPhotos> thumbs_;
};

}  // namespace quilvane::ui
