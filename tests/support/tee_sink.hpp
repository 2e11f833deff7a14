#pragma once
// A security event sink that hands each event both to an in-memory sink and to the
// structured sink, so a test can search what was recorded and what the audit log
// would have written.
#include <memory>
#include <string_view>
#include <utility>

#include "server/security/security_events.hpp"

namespace quilvane::testing {

class TeeSink final : public security::SecurityEventSink {
  public:
    explicit TeeSink(std::shared_ptr<security::InMemorySecurityEventSink> memory)
        : memory_(std::move(memory)) {}
    void emit(std::string_view name, const Record& metadata) override {
        memory_->emit(name, metadata);
        structured_.emit(name, metadata);
    }
    bool production_ready() const noexcept override { return false; }

  private:
    std::shared_ptr<security::InMemorySecurityEventSink> memory_;
    security::StructuredSecurityEventSink structured_;
};

}  // namespace quilvane::testing
