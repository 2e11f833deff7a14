#pragma once
// Product photos for the catalogue table and the product editor. Bytes come from a
// loader (the session's photo content call) and are decoded by a pool of four workers in
// the order they were asked for, at most one load per photo. The worker decodes each
// photo straight at the largest size any view shows and keeps only that (a 12-megapixel
// photo would otherwise hold 36 MB, and four of 40 megapixels at once a gigabyte); the
// decodes share the image module's pixel budget. Thumbnails are scaled from the kept
// picture on the UI thread and cached per photo and size. Alpha is dropped: pictures are
// kept as RGB. Any failure of the loader or of the decode (a picture over the pixel cap
// too) marks the photo failed, and it is not asked for again until `retain` forgets it.
// Each worker starts through launch_worker and ends when the queue is empty, so
// wait_for_workers sees it. Interface thread only, except the loader.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/ui/tk/tk.hpp"

namespace quilvane::ui::components {

// Returns the bytes of one photo of a product. Runs on a worker thread; whatever it
// throws counts as a failed load.
using PhotoLoader = std::function<std::string(std::int64_t product_id, std::int64_t photo_id)>;

enum class PhotoState { Unknown, Pending, Ready, Failed };

// Workers decoding at once; each holds about one kept picture's pixels at its peak.
inline constexpr int kPhotoWorkers = 4;
// The largest sizes views show: the table's hover preview and the editor's preview.
inline constexpr int kTablePreviewSide = 420;
inline constexpr int kEditorPreviewSide = 380;

// Upright 8-bit RGB pixels, row by row (`width * height * 3` bytes).
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

class ProductPhotos {
  public:
    // `kept_side`: the kept picture is shrunk on the worker to fit that square.
    // `on_finished(photo_id)` runs on the UI thread after each load ends, ready or
    // failed, while this object still exists; outcomes arriving later are dropped.
    ProductPhotos(PhotoLoader loader, int kept_side,
                  std::function<void(std::int64_t photo_id)> on_finished);
    // Queued loads are dropped; running ones finish on their worker and are dropped.
    ~ProductPhotos();
    ProductPhotos(const ProductPhotos&) = delete;
    ProductPhotos& operator=(const ProductPhotos&) = delete;

    PhotoState state(std::int64_t photo_id) const;
    // Queues a load, unless there is no loader or the photo is pending, ready or failed.
    // A load no worker can be started for fails at once (reported through on_finished).
    void request(std::int64_t product_id, std::int64_t photo_id);
    // The kept picture shrunk to fit `side` by `side` (never enlarged), made once per
    // photo and size; null unless the photo is ready.
    std::shared_ptr<tk::Photo> scaled(std::int64_t photo_id, int side);
    const RgbPicture* kept(std::int64_t photo_id) const;
    // Forgets the kept pictures, scaled copies and failure marks of every photo not in
    // `keep` (the images of destroyed widgets go with them); pending loads are left alone.
    void retain(const std::unordered_set<std::int64_t>& keep);
    // Bytes of all kept pictures.
    std::size_t kept_bytes() const;
    // Loader calls made so far (tests count them).
    int loads_started() const;

  private:
    struct Pool;
    struct Cache;
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<Cache> cache_;
};

// Decodes `bytes` upright at the size that fits `side` (tk::decode_thumbnail) and drops
// its alpha. Throws tk::ImageError (ImageTooLarge over the pixel cap, ImageNotAccepted for
// a format other than JPEG and PNG). Safe on any thread.
RgbPicture decode_kept_picture(std::string_view bytes, int side);

}  // namespace quilvane::ui::components
