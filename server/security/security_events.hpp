#pragma once
// Security audit events: the one path through which every security-relevant
// outcome is reported. Events are recorded only while the host server
// application's request context is active (see app/common/host_context.hpp);
// everywhere else, the desktop included, they are dropped.
//
// The host registers its sink as an extension under "security_event_sink":
// a std::shared_ptr or a plain pointer to any security event sink, typed as the
// base class or as the sink's own class (a host's own class is made known once
// with accept_security_event_sink_type).
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "app/common/record.hpp"

namespace quilvane::security {

// The metadata keys that may reach a sink.
inline constexpr std::string_view SAFE_METADATA[] = {
    "path",       "method",     "channel",     "outcome",     "store_id",     "client_ip",
    "error_type", "request_id", "merchant_id", "reason_code", "subject_hash",
};

// A copy of the whitelisted keys whose value is not null. Booleans and numbers
// stay as they are; anything else becomes its text cut to 256 characters.
// Non-finite numbers become text too, so the log line can always be written.
Record safe_metadata(const Record& metadata);

// SHA-256 hex of the trimmed, lower-cased value: a stable digest of a subject
// that holds no plain text.
std::string anonymous_subject(std::string_view value);

// {"event": name} followed by the filtered metadata: what a sink records.
Record security_event(std::string_view event_name, const Record& metadata);

// A named logger whose records go to a replaceable handler (stderr by default).
// Thread-safe; one record is written whole, never interleaved with another.
class LogHandler {
  public:
    virtual ~LogHandler() = default;
    virtual void handle(std::string_view logger_name, std::string_view level,
                        std::string_view message) = 0;
};

class Logger {
  public:
    explicit Logger(std::string name);
    const std::string& name() const noexcept { return name_; }
    void info(std::string_view message);
    // Replaces the handler; nullptr restores the stderr handler.
    void set_handler(std::shared_ptr<LogHandler> handler);

  private:
    std::string name_;
    std::mutex mutex_;
    std::shared_ptr<LogHandler> handler_;
};

// The process-wide logger of that name, created on first use and never destroyed.
Logger& get_logger(std::string_view name);

inline constexpr std::string_view SECURITY_AUDIT_LOGGER = "security.audit";

class SecurityEventSink {
  public:
    virtual ~SecurityEventSink() = default;
    // Records the event; metadata is unfiltered here, each sink filters.
    virtual void emit(std::string_view event_name, const Record& metadata) = 0;
    virtual bool production_ready() const noexcept = 0;
};

// Writes each event as one informational record on the logger: sorted keys, no
// blanks, every character outside ASCII as a \u escape, so one line of ASCII.
class StructuredSecurityEventSink final : public SecurityEventSink {
  public:
    explicit StructuredSecurityEventSink(Logger& logger = get_logger(SECURITY_AUDIT_LOGGER));
    void emit(std::string_view event_name, const Record& metadata) override;
    bool production_ready() const noexcept override { return true; }

  private:
    Logger& logger_;
};

// Keeps the events in emission order, for tests. Safe across threads.
class InMemorySecurityEventSink final : public SecurityEventSink {
  public:
    void emit(std::string_view event_name, const Record& metadata) override;
    bool production_ready() const noexcept override { return false; }
    // A copy of the events so far.
    std::vector<Record> events() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Record> events_;
};

namespace detail {
using SinkReader = std::shared_ptr<SecurityEventSink> (*)(const std::any&);
void add_sink_reader(std::type_index held_type, SinkReader reader);
template <class Sink>
std::shared_ptr<SecurityEventSink> read_shared_sink(const std::any& held) {
    return *std::any_cast<std::shared_ptr<Sink>>(&held);
}
template <class Sink>
std::shared_ptr<SecurityEventSink> read_plain_sink(const std::any& held) {
    // Not owned: the host keeps the sink alive while it is registered.
    return std::shared_ptr<SecurityEventSink>(std::shared_ptr<void>(),
                                              *std::any_cast<Sink*>(&held));
}
}  // namespace detail

// Lets the lookup accept std::shared_ptr<Sink> and Sink* of a host's own sink
// class. The base class and the two sinks above are known already. Thread-safe.
template <class Sink>
void accept_security_event_sink_type() {
    static_assert(std::is_base_of_v<SecurityEventSink, Sink>);
    detail::add_sink_reader(typeid(std::shared_ptr<Sink>), &detail::read_shared_sink<Sink>);
    detail::add_sink_reader(typeid(Sink*), &detail::read_plain_sink<Sink>);
}

// The single entry of the services. Returns at once when the host's context is
// not active or no sink is registered; otherwise adds the request's request_id
// (unless the caller passed one) and hands the event to the sink. Sink errors
// reach the caller; an extension that is no security event sink raises Error.
void emit_security_event(std::string_view event_name, Record metadata = Record::object());

}  // namespace quilvane::security
