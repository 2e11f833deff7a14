/*
 * Collects a transfer's chunks in the caller's CappedBody; a chunk that would pass the limit is
 * dropped whole, keeping the earlier text.
 */
#include "app/common/capped_body.hpp"

namespace quilvane {

std::size_t append_capped(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<CappedBody*>(target);
    const std::size_t bytes = size * count;
    if (body->text.size() + bytes > body->limit) {
        body->too_large = true;
        return 0;
    }
    body->text.append(data, bytes);
    return bytes;
}

}  // namespace quilvane
