#pragma once
// The one checked way to read the members of a record that came from elsewhere (a
// peer's answer, or a page's copy of one): a missing member, or one of the wrong kind,
// is a MalformedAnswer, never a read past the record. Shapes check a whole list or
// record once, where the answer arrives, so that the code which shows it reads only
// what was checked and a bad answer leaves what a page showed before in place.
// Every function is safe across threads (they read only their arguments).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::checked {

// The English sentence a page shows (translated) for an answer it cannot use.
inline constexpr const char* MALFORMED_ANSWER_MESSAGE =
    "The server sent an answer that could not be used.";

// An answer lacks a member it must carry, carries one of the wrong kind, or is not the
// list or record asked for. what() is MALFORMED_ANSWER_MESSAGE; detail() names what was
// wrong, for the log.
class MalformedAnswer : public Error {
  public:
    explicit MalformedAnswer(std::string detail);
    const char* kind_name() const noexcept override { return "MalformedAnswer"; }
    const std::string& detail() const noexcept { return detail_; }

  private:
    std::string detail_;
};

// The member `key`, or nullptr when it is absent or `record` is not an object.
const Record* find(const Record& record, std::string_view key) noexcept;
// The member `key`; MalformedAnswer when absent or `record` is not an object.
const Record& require(const Record& record, std::string_view key);
// The member `key`, or null (a static that lives as long as the program) when it is
// absent or `record` is not an object. For what a page shows loosely; never throws.
const Record& member_or_null(const Record& record, std::string_view key) noexcept;
// The member `inner` of the member `outer`, or null as above.
const Record& member_or_null(const Record& record, std::string_view outer,
                             std::string_view inner) noexcept;

// A whole number: an integer within int64, or a float with an integral value in range.
bool is_whole(const Record& value) noexcept;
// A number that is not NaN or infinite.
bool is_finite_number(const Record& value) noexcept;

// A figure as a page reads it: a finite number, or a text that typed_number reads as a
// decimal (digits of any script, an exponent allowed; hexadecimal, "inf" and "nan"
// refused). Nothing for any other value.
std::optional<double> number_in(const Record& value);
// A whole number within int64: a value is_whole accepts, or a text that typed_number
// reads as a whole number (an optional sign and digits of any script). Nothing else.
std::optional<std::int64_t> whole_in(const Record& value);

// Typed readers; each raises MalformedAnswer naming `key` when the member is absent or
// of another kind. The *_or readers take absent or null as `fallback`.
std::int64_t whole(const Record& record, std::string_view key);
std::optional<std::int64_t> whole_or_null(const Record& record, std::string_view key);
double number(const Record& record, std::string_view key);
double number_or(const Record& record, std::string_view key, double fallback);
const std::string& text(const Record& record, std::string_view key);
std::string text_or(const Record& record, std::string_view key, std::string_view fallback = {});
bool flag(const Record& record, std::string_view key);
bool flag_or(const Record& record, std::string_view key, bool fallback);
const Record& object(const Record& record, std::string_view key);
const Record& list(const Record& record, std::string_view key);
// The member as a record or list; absent or null reads as an empty one (a static that
// lives as long as the program), any other kind is a MalformedAnswer.
const Record& object_or_empty(const Record& record, std::string_view key);
const Record& list_or_empty(const Record& record, std::string_view key);

// The member when it is a text, else "" (absent, null or another kind); never throws.
// For what a page shows loosely, never for what it acts on.
std::string string_if(const Record& record, std::string_view key);

// True only when the member is the flag true; never throws.
bool flag_if(const Record& record, std::string_view key) noexcept;
// True only when `value` is the flag true.
bool is_true(const Record& value) noexcept;

// What a member must be: `any` accepts every value but null.
enum class Kind : std::uint8_t { any, text, number, whole, flag, object, list };

// One member of a shape. A `nullable` member may be null; an `optional` one may be
// absent.
struct Rule {
    std::string_view key;
    Kind kind = Kind::any;
    bool nullable = false;
    bool optional = false;
};
using Shape = std::initializer_list<Rule>;

// Raises MalformedAnswer unless `record` is an object whose members follow `shape`.
void check_record(const Record& record, Shape shape);
// Raises MalformedAnswer unless `rows` is an array of objects that each follow `shape`
// and, when `unique` is given, no two of which share that member's value.
void check_list(const Record& rows, Shape shape, std::string_view unique = {});
// `answer` itself when check_record passes.
Record checked_record(Record answer, Shape shape);
// `answer` itself when check_list passes.
Record checked_list(Record answer, Shape shape, std::string_view unique = {});

}  // namespace quilvane::checked
