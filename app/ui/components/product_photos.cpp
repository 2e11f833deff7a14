/*
 * Two shared objects split the work by thread: a pool with a locked job queue for the workers, and
 * a cache of outcomes that is used on the UI thread without a lock. A request marks the photo
 * pending and queues a job; a worker loads and decodes it, then posts the picture, or null for a
 * failure, to the cache, which records it and tells the owner. Workers share ownership of the pool
 * but reach the cache through a weak pointer, so the owner can go away while a load runs.
 */
#include "app/ui/components/product_photos.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "app/ui/components/async_action.hpp"
#include "app/ui/tk/image.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quilvane::ui::components {

struct ProductPhotos::Cache {
    std::function<void(std::int64_t)> on_finished;
    std::unordered_map<std::int64_t, std::shared_ptr<const RgbPicture>> kept;
    std::map<std::pair<std::int64_t, int>, std::shared_ptr<tk::Photo>> scaled;
    std::unordered_set<std::int64_t> pending;
    std::unordered_set<std::int64_t> failed;
    bool has_loader = false;

    // Ends a load: the id leaves pending and enters either kept or failed before on_finished runs,
    // so a callback that asks for state or scaled sees the outcome. A null picture means failure.
    void finish(std::int64_t id, std::shared_ptr<const RgbPicture> picture) {
        pending.erase(id);
        if (picture) {
            kept[id] = std::move(picture);
        } else {
            failed.insert(id);
        }
        if (on_finished) on_finished(id);
    }
};

struct ProductPhotos::Pool {
    struct Job {
        std::int64_t product_id;
        std::int64_t photo_id;
    };
    PhotoLoader loader;
    int side = 0;
    // Weak, since a strong pointer would let a running worker keep the pictures and the callback
    // alive after the owner is gone.
    std::weak_ptr<Cache> cache;
    std::mutex mutex;
    std::deque<Job> queue;
    // Changed under mutex. The count goes up in request before the thread exists, so a thread that
    // is slow to start already counts towards the limit.
    int workers = 0;
    bool stopped = false;
    std::atomic<int> loads{0};

    // A worker takes jobs until the queue is empty (or the pool is stopped), then ends, so
    // no thread outlives the work asked of it.
    static void work(const std::shared_ptr<Pool>& self) {
        for (;;) {
            Job job{};
            {
                std::lock_guard lock(self->mutex);
                if (self->stopped || self->queue.empty()) {
                    // The count drops under the same lock that found the queue empty. A request
                    // thus either queues its job while this worker will still look again, or sees
                    // the lower count and starts another worker.
                    --self->workers;
                    return;
                }
                job = self->queue.front();
                self->queue.pop_front();
            }
            std::shared_ptr<const RgbPicture> picture;
            try {
                self->loads.fetch_add(1);
                const std::string bytes = self->loader(job.product_id, job.photo_id);
                picture = std::make_shared<RgbPicture>(decode_kept_picture(bytes, self->side));
            } catch (...) {
                // An exception leaving this loop would skip the decrement of workers and leave the
                // photo pending for good.
                picture.reset();
            }
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // A decode leaves tens of megabytes free in this thread's arena; hand them
            // back, or four workers keep a high-water mark of their own each. (Under a
            // sanitizer its allocator holds the memory, and glibc's trim walks arenas
            // it does not own.)
            malloc_trim(0);
#endif
            post([weak = self->cache, id = job.photo_id, picture = std::move(picture)]() mutable {
                if (auto cache = weak.lock()) cache->finish(id, std::move(picture));
            });
        }
    }
};

RgbPicture decode_kept_picture(std::string_view bytes, int side) {
    const tk::RgbaImage image = tk::decode_thumbnail(bytes, side);
    RgbPicture out{image.width, image.height, {}};
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    out.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Four bytes in, three out: pixel 2 is read from bytes 8 to 10 and written to bytes 6 to
        // 8; byte 11, its alpha, is skipped.
        out.rgb[i * 3] = image.rgba[i * 4];
        out.rgb[i * 3 + 1] = image.rgba[i * 4 + 1];
        out.rgb[i * 3 + 2] = image.rgba[i * 4 + 2];
    }
    return out;
}

ProductPhotos::ProductPhotos(PhotoLoader loader, int kept_side,
                             std::function<void(std::int64_t)> on_finished)
    : pool_(std::make_shared<Pool>()), cache_(std::make_shared<Cache>()) {
    cache_->on_finished = std::move(on_finished);
    // Read before the loader is moved into the pool, because a moved-from function no longer tells
    // whether there was one.
    cache_->has_loader = static_cast<bool>(loader);
    pool_->loader = std::move(loader);
    pool_->side = kept_side;
    pool_->cache = cache_;
}

// Does not wait for the workers. Each ends at its next look at the queue, and until then its own
// shared pointer keeps the pool and the loader alive.
ProductPhotos::~ProductPhotos() {
    {
        std::lock_guard lock(pool_->mutex);
        pool_->stopped = true;
        pool_->queue.clear();
    }
}

PhotoState ProductPhotos::state(std::int64_t photo_id) const {
    if (cache_->kept.count(photo_id) != 0) return PhotoState::Ready;
    if (cache_->failed.count(photo_id) != 0) return PhotoState::Failed;
    if (cache_->pending.count(photo_id) != 0) return PhotoState::Pending;
    return PhotoState::Unknown;
}

void ProductPhotos::request(std::int64_t product_id, std::int64_t photo_id) {
    if (!cache_->has_loader || state(photo_id) != PhotoState::Unknown) return;
    // Marked before the job is queued, so a repeated request for the same photo returns at the
    // check above.
    cache_->pending.insert(photo_id);
    bool start = false;
    {
        std::lock_guard lock(pool_->mutex);
        pool_->queue.push_back({product_id, photo_id});
        // With four workers counted, a further job only waits in the queue: a worker looks for
        // more work before it ends.
        start = pool_->workers < kPhotoWorkers;
        if (start) ++pool_->workers;
    }
    if (!start) return;
    try {
        launch_worker([pool = pool_] { Pool::work(pool); });
    } catch (const std::system_error&) {
        std::lock_guard lock(pool_->mutex);
        --pool_->workers;
        // With no worker at all nothing would ever take the job.
        if (pool_->workers > 0) return;
        pool_->queue.pop_back();
        // Posted rather than called here, so that on_finished does not run inside the caller's
        // request.
        post([weak = std::weak_ptr<Cache>(cache_), photo_id] {
            if (auto cache = weak.lock()) cache->finish(photo_id, nullptr);
        });
    }
}

std::shared_ptr<tk::Photo> ProductPhotos::scaled(std::int64_t photo_id, int side) {
    auto it = cache_->kept.find(photo_id);
    if (it == cache_->kept.end()) return nullptr;
    // Creates an empty slot on first use. It is filled only at the end, so a scaling that throws
    // leaves it null and the next call tries again.
    auto& slot = cache_->scaled[{photo_id, side}];
    if (slot) return slot;
    const RgbPicture& picture = *it->second;
    tk::RgbaImage rgba{picture.width, picture.height, {}};
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    rgba.rgba.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba.rgba[i * 4] = picture.rgb[i * 3];
        rgba.rgba[i * 4 + 1] = picture.rgb[i * 3 + 1];
        rgba.rgba[i * 4 + 2] = picture.rgb[i * 3 + 2];
        rgba.rgba[i * 4 + 3] = 255;
    }
    if (rgba.width > side || rgba.height > side) rgba = tk::fit_within(rgba, side);
    slot = tk::Photo::from_rgba(rgba.width, rgba.height, rgba.rgba.data());
    return slot;
}

const RgbPicture* ProductPhotos::kept(std::int64_t photo_id) const {
    auto it = cache_->kept.find(photo_id);
    return it == cache_->kept.end() ? nullptr : it->second.get();
}

// A photo still loading when it is left out of `keep` enters kept once it ends, and stays until a
// later call drops it.
void ProductPhotos::retain(const std::unordered_set<std::int64_t>& keep) {
    for (auto it = cache_->kept.begin(); it != cache_->kept.end();) {
        it = keep.count(it->first) != 0 ? std::next(it) : cache_->kept.erase(it);
    }
    for (auto it = cache_->scaled.begin(); it != cache_->scaled.end();) {
        it = keep.count(it->first.first) != 0 ? std::next(it) : cache_->scaled.erase(it);
    }
    for (auto it = cache_->failed.begin(); it != cache_->failed.end();) {
        it = keep.count(*it) != 0 ? std::next(it) : cache_->failed.erase(it);
    }
}

std::size_t ProductPhotos::kept_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, picture] : cache_->kept) total += picture->rgb.size();
    return total;
}

int ProductPhotos::loads_started() const { return pool_->loads.load(); }

}  // namespace quilvane::ui::components
