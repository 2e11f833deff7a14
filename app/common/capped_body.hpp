#pragma once
// An answer body read from libcurl up to a limit: one byte more stops the
// transfer (the write callback answers 0, so libcurl fails with a write error)
// and sets too_large. Needs no libcurl header: the callback has its signature.
#include <cstddef>
#include <string>

namespace quilvane {

struct CappedBody {
    std::size_t limit = 0;
    std::string text{};
    bool too_large = false;
};

// The CURLOPT_WRITEFUNCTION for a CappedBody given as CURLOPT_WRITEDATA.
std::size_t append_capped(char* data, std::size_t size, std::size_t count, void* body);

}  // namespace quilvane
