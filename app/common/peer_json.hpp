#pragma once
// The one parse for JSON that came from a peer or a file. A body that is not
// JSON, or that nests more than kMaxPeerJsonDepth arrays or objects, gives
// nullopt and never a value: copying, dumping or comparing a deeper value
// recurses once per level and can exhaust the stack. The caller caps the size
// and turns nullopt into its own error. Safe on any thread.
#include <optional>
#include <string_view>

#include "app/common/record.hpp"

namespace quilvane {

inline constexpr int kMaxPeerJsonDepth = 512;

// True when `body` nests at most `max_depth` containers (strings are skipped,
// so brackets inside them do not count). Linear and without recursion.
bool json_depth_within(std::string_view body, int max_depth = kMaxPeerJsonDepth);

std::optional<Json> parse_peer_json(std::string_view body);
std::optional<Record> parse_peer_record(std::string_view body);

}  // namespace quilvane
