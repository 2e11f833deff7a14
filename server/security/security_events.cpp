/*
 * Turns a reported outcome into a filtered JSON record and hands it to the sink the host has
 * registered. emit_security_event fills in the request id, finds the sink through a table keyed by
 * the exact type held in the std::any extension, and calls its emit. The sinks here build their
 * record with security_event, which applies the whitelist, so metadata is still unfiltered on its
 * way to them. The reader table, the loggers and the in-memory event list are shared between
 * threads, each behind its own mutex. A host's own sink class must be in the table before its
 * first event.
 */
#include "server/security/security_events.hpp"

#include <any>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/common/canonical_json.hpp"
#include "app/common/digest.hpp"
#include "app/common/error.hpp"
#include "app/common/host_context.hpp"
#include "app/common/text.hpp"

namespace quilvane::security {
namespace {

constexpr std::size_t kMaxTextLength = 256;

bool whitelisted(std::string_view key) {
    for (std::string_view safe : SAFE_METADATA) {
        if (safe == key) return true;
    }
    return false;
}

// A string is returned without the quotes that dump would put around it.
std::string text_form(const Record& value) {
    if (value.is_string()) return value.get<std::string>();
    // Lists and maps as compact JSON; invalid UTF-8 is replaced rather than refused.
    return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

// The repair is a round trip: dump replaces the bad bytes while quoting the string, and parsing
// that JSON takes the quotes and escapes off again.
std::string cut_text(const std::string& s) {
    if (text::is_valid_utf8(s)) return text::cut(s, kMaxTextLength);
    // Bytes that are not UTF-8 become U+FFFD first, so the text can be cut and written.
    const std::string repaired =
        Record::parse(Record(s).dump(-1, ' ', false, Record::error_handler_t::replace))
            .get<std::string>();
    return text::cut(repaired, kMaxTextLength);
}

class StderrHandler final : public LogHandler {
  public:
    void handle(std::string_view logger_name, std::string_view level,
                std::string_view message) override {
        // One buffer and one fwrite keep the line together. The 3 bytes reserved beyond the parts
        // are two blanks and the line break.
        std::string line;
        line.reserve(logger_name.size() + level.size() + message.size() + 3);
        line.append(level).append(" ").append(logger_name).append(" ").append(message);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

struct SinkReaders {
    std::mutex mutex;
    std::map<std::type_index, detail::SinkReader> by_type;
};

// std::any gives back only the exact type it was filled with, so a base class entry does not match
// a pointer to a derived class. Each sink class therefore needs two entries of its own.
template <class Sink>
void add_known_sink(std::map<std::type_index, detail::SinkReader>& readers) {
    readers.emplace(typeid(std::shared_ptr<Sink>), &detail::read_shared_sink<Sink>);
    readers.emplace(typeid(Sink*), &detail::read_plain_sink<Sink>);
}

// The static initialiser runs once even when threads race for it. The table is not deleted, so it
// can still be used during static destruction.
SinkReaders& sink_readers() {
    static SinkReaders* readers = [] {
        auto* made = new SinkReaders();
        add_known_sink<SecurityEventSink>(made->by_type);
        add_known_sink<StructuredSecurityEventSink>(made->by_type);
        add_known_sink<InMemorySecurityEventSink>(made->by_type);
        return made;
    }();
    return *readers;
}

// The sink an extension holds; null for an empty pointer. Raises for anything else.
std::shared_ptr<SecurityEventSink> sink_of(const std::any& extension) {
    detail::SinkReader reader = nullptr;
    {
        // The lock covers only the lookup. The reader is a plain function pointer, so it can be
        // called after the lock is released.
        SinkReaders& readers = sink_readers();
        std::lock_guard lock(readers.mutex);
        auto it = readers.by_type.find(std::type_index(extension.type()));
        if (it != readers.by_type.end()) reader = it->second;
    }
    if (!reader) throw Error("The security_event_sink extension is not a security event sink.");
    return reader(extension);
}

}  // namespace

namespace detail {
void add_sink_reader(std::type_index held_type, SinkReader reader) {
    SinkReaders& readers = sink_readers();
    std::lock_guard lock(readers.mutex);
    // Registering a type again overwrites its entry, so repeated registration needs no check.
    readers.by_type.insert_or_assign(held_type, reader);
}
}  // namespace detail

Record safe_metadata(const Record& metadata) {
    Record out = Record::object();
    if (!metadata.is_object()) return out;
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        const Record& value = it.value();
        // A null value is dropped here, so the null request_id that emit_security_event sets
        // leaves no key in the record.
        if (!whitelisted(it.key()) || value.is_null()) continue;
        if (value.is_boolean() || value.is_number_integer()) {
            out[it.key()] = value;
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d)) {
                out[it.key()] = value;
            } else {
                // NaN is tested first because it compares false with 0 and would otherwise come
                // out as "-inf".
                out[it.key()] = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
            }
        } else {
            out[it.key()] = cut_text(text_form(value));
        }
    }
    return out;
}

std::string anonymous_subject(std::string_view value) {
    // Normalising before hashing gives " Shop" and "shop" the same digest.
    return sha256_hex(text::lower(text::trim(value)));
}

Record security_event(std::string_view event_name, const Record& metadata) {
    Record event = Record::object();
    event["event"] = std::string(event_name);
    const Record filtered = safe_metadata(metadata);
    // "event" is not a whitelisted key, so metadata cannot overwrite the event name set above.
    for (auto it = filtered.begin(); it != filtered.end(); ++it) event[it.key()] = it.value();
    return event;
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

void Logger::info(std::string_view message) {
    // Held during the handler call, so a handler must not log to the same logger: the mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    if (!handler_) handler_ = std::make_shared<StderrHandler>();
    handler_->handle(name_, "INFO", message);
}

void Logger::set_handler(std::shared_ptr<LogHandler> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

Logger& get_logger(std::string_view name) {
    static std::mutex mutex;
    // Never destroyed, so a logger outlives every static that refers to it.
    static auto* loggers = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
    std::lock_guard lock(mutex);
    // The map owns each logger through a pointer and no entry is removed, so a returned reference
    // stays valid as the map grows.
    auto it = loggers->find(name);
    if (it == loggers->end()) {
        it = loggers->emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    }
    return *it->second;
}

StructuredSecurityEventSink::StructuredSecurityEventSink(Logger& logger) : logger_(logger) {}

void StructuredSecurityEventSink::emit(std::string_view event_name, const Record& metadata) {
    logger_.info(canonical_json(security_event(event_name, metadata), JsonEscape::Ascii));
}

void InMemorySecurityEventSink::emit(std::string_view event_name, const Record& metadata) {
    Record event = security_event(event_name, metadata);
    // The record is built before locking, so filtering does not hold up other threads.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<Record> InMemorySecurityEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void emit_security_event(std::string_view event_name, Record metadata) {
    const std::shared_ptr<host::HostApplication> app = host::host_application();
    if (!app || !app->context_active()) return;
    if (!metadata.is_object()) metadata = Record::object();
    // The test is for the key, so a request_id the caller passed as null is kept and not replaced
    // by that of the request.
    if (!metadata.contains("request_id")) {
        const std::optional<std::string> request_id = app->request_id();
        metadata["request_id"] = request_id ? Record(*request_id) : Record(nullptr);
    }
    const std::any extension = app->extension("security_event_sink");
    // Must come before sink_of: an empty std::any has the type void, which has no reader, and
    // would raise instead of dropping the event.
    if (!extension.has_value()) return;
    const std::shared_ptr<SecurityEventSink> sink = sink_of(extension);
    if (!sink) return;
    sink->emit(event_name, metadata);
}

}  // namespace quilvane::security
