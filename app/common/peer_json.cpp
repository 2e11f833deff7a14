/*
 * Scans the raw text for nesting depth first and builds a value only when the depth is within the
 * limit, so a too deep tree never comes into being. Both public parsers share one template and
 * differ only in the value type they build.
 */
#include "app/common/peer_json.hpp"

namespace quilvane {

bool json_depth_within(std::string_view body, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // Unbalanced input is the parser's to refuse; only depth is ours.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

namespace {

template <typename J>
std::optional<J> parse_bounded(std::string_view body) {
    if (!json_depth_within(body)) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line turns into nullopt.
    J value = J::parse(body, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Json> parse_peer_json(std::string_view body) { return parse_bounded<Json>(body); }

std::optional<Record> parse_peer_record(std::string_view body) {
    return parse_bounded<Record>(body);
}

}  // namespace quilvane
