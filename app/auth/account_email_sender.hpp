#pragma once
// The contract of the senders of account e-mails (verification and reset codes),
// and the two senders that send nothing outward.
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::auth {

// The only error a send operation raises: the message could not be delivered.
QUILVANE_ERROR_KIND(AccountEmailDeliveryError, Error);

class AccountEmailSender {
  public:
    virtual ~AccountEmailSender() = default;
    // True when the message was handed over for delivery, false when this sender
    // sends nothing; a failed delivery raises AccountEmailDeliveryError.
    virtual bool send_verification_code(std::string_view email, std::string_view code,
                                        int expires_minutes) = 0;
    virtual bool send_password_reset_code(std::string_view email, std::string_view code,
                                          int expires_minutes) = 0;
    // The class flag a server's composition checks before it accepts a sender.
    virtual bool production_ready() const noexcept = 0;
};

// Accepts nothing: the default of the authentication service, so local mode never
// sends account e-mail.
class DisabledAccountEmailSender final : public AccountEmailSender {
  public:
    bool send_verification_code(std::string_view email, std::string_view code,
                                int expires_minutes) override;
    bool send_password_reset_code(std::string_view email, std::string_view code,
                                  int expires_minutes) override;
    bool production_ready() const noexcept override { return false; }
};

// Records what would have been sent, for tests. `deliveries` holds records
// {kind: "VERIFY_EMAIL" | "RESET_PASSWORD", email, code, expires_minutes}; it only
// grows and is not guarded, so use it from one thread.
class MemoryAccountEmailSender final : public AccountEmailSender {
  public:
    bool send_verification_code(std::string_view email, std::string_view code,
                                int expires_minutes) override;
    bool send_password_reset_code(std::string_view email, std::string_view code,
                                  int expires_minutes) override;
    bool production_ready() const noexcept override { return false; }

    std::vector<Record> deliveries;
};

}  // namespace quilvane::auth
