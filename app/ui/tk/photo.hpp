#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quilvane::ui::tk {

// A photo image; deleted from Tk (on the UI thread) when the last owner lets go.
class Photo {
  public:
    // Makes an image from `width * height * 4` bytes of RGBA pixels, row by row.
    static std::shared_ptr<Photo> from_rgba(int width, int height, const std::uint8_t* rgba);
    // Decodes an image file (image.hpp: pixel cap, EXIF orientation) and, when
    // `fit_side` is given, shrinks it to fit that square. Throws ImageError.
    static std::shared_ptr<Photo> from_file(const std::string& file,
                                            std::optional<int> fit_side = std::nullopt);
    ~Photo();
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;

  private:
    Photo() = default;
    std::string name_;
    int width_ = 0, height_ = 0;
};

}  // namespace quilvane::ui::tk
