#pragma once
// Helpers the remote client's route files share: reading result members out
// of a success answer, and building store paths and query strings.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/client_values.hpp"
#include "app/common/record.hpp"

namespace quilvane::api::remote {

// The named member (record, sequence or list); NotFound naming it when missing.
Record member(const Record& answer, std::string_view name);
// True or false by the member's truth; false when it is missing.
bool flag_absent_false(const Record& answer, std::string_view name);
// True or false by the member's truth; NotFound when it is missing.
bool flag_required(const Record& answer, std::string_view name);
// The member as a whole number; NotFound when missing.
std::int64_t whole_member(const Record& answer, std::string_view name);

// Drops every row after the first `limit` of the list member `name` of `holder` (an
// object), so an answer longer than its request's limit is never held or shown past
// it. Anything that is not a list, or a missing member, is left for `member` to judge.
void keep_first(Record& holder, std::string_view name, std::size_t limit);
// The row limit a keyword object asks for: its member `name` when a whole number of at
// least 1 (as a JSON integer or text), else `fallback` (what the central API uses
// when the request names none).
std::size_t asked_limit(const Record& keywords, std::string_view name, std::size_t fallback);

// "/api/stores/<id>" with the id checked before anything is sent.
std::string store_path(const Record& store_id);
// "/<id>" for one more id segment.
std::string id_segment(const Record& id, std::string_view name);

// A form-encoded query, parameters in the order added; empty gives "".
class Query {
  public:
    void add(std::string_view name, const std::string& value);
    // "?a=1&b=2", or "" without parameters.
    std::string text() const;

  private:
    std::vector<std::pair<std::string, std::string>> params_;
};

// The caller's member of a keyword object, or null when not given.
Record given(const Record& keywords, std::string_view name);
// True when the keyword object has the member at all (null included).
bool has(const Record& keywords, std::string_view name);

}  // namespace quilvane::api::remote
