/*
 * Builds identifiers from OpenSSL's random generator: each function draws raw bytes from
 * random_bytes and formats them as hex, so a generator failure reaches every caller as Error.
 */
#include "app/common/ids.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "app/common/digest.hpp"
#include "app/common/error.hpp"

namespace quilvane {

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        // RAND_bytes takes its length as an int, so larger requests are filled in pieces.
        const std::size_t chunk = std::min<std::size_t>(n - done, INT_MAX);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done),
                       static_cast<int>(chunk)) != 1) {
            throw Error("The random generator failed.");
        }
        done += chunk;
    }
    return out;
}

std::string uuid4_hex() {
    std::string b = random_bytes(16);
    // The high half of byte 6 becomes version 4, and the top two bits of byte 8 become binary 10:
    // 0xAB turns into 0x4B in the first, 0xFF into 0xBF in the second.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    return to_hex(b);
}

std::string uuid4() {
    const std::string h = uuid4_hex();
    return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) +
           '-' + h.substr(20);
}

std::string random_hex(std::size_t n) { return to_hex(random_bytes(n)); }

}  // namespace quilvane
