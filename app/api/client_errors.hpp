#pragma once
// The three error kinds both merchant clients raise besides the account
// errors: a failure answer of the merchant API (or a refused service call in
// local mode), an unreachable service, and a session the API no longer accepts.
#include <optional>
#include <string>

#include "app/auth/account_records.hpp"
#include "app/common/error.hpp"
#include "app/common/record.hpp"

namespace quilvane::api {

// A failure with an HTTP-like status (0 when unreachable), a machine code and
// the English message shown to the user (what()). The status accepts a whole
// number or its decimal text, the code and the request id any scalar (written
// as text); an empty or null request id is kept as absent. A status that is no
// whole number raises InvalidValue.
class MerchantApiError : public Error {
  public:
    MerchantApiError(const Record& status_code, const Record& code, const std::string& message,
                     const Record& request_id = nullptr);
    const char* kind_name() const noexcept override { return "MerchantApiError"; }

    int status_code() const noexcept { return status_code_; }
    const std::string& code() const noexcept { return code_; }
    const std::optional<std::string>& request_id() const noexcept { return request_id_; }

  private:
    int status_code_;
    std::string code_;
    std::optional<std::string> request_id_;
};

// Always status 0, "transport_unavailable", "The Merchant service is unavailable.".
class MerchantApiUnavailable : public MerchantApiError {
  public:
    MerchantApiUnavailable();
    const char* kind_name() const noexcept override { return "MerchantApiUnavailable"; }
};

// The token sent with a request was rejected. An AuthenticationError, not a
// MerchantApiError: handlers for the account errors catch it.
class MerchantSessionExpired : public auth::AuthenticationError {
  public:
    explicit MerchantSessionExpired(const std::string& message, const Record& request_id = nullptr);
    const char* kind_name() const noexcept override { return "MerchantSessionExpired"; }

    const std::optional<std::string>& request_id() const noexcept { return request_id_; }

  private:
    std::optional<std::string> request_id_;
};

inline constexpr const char* UNAVAILABLE_MESSAGE = "The Merchant service is unavailable.";
inline constexpr const char* REQUEST_FAILED_CODE = "request_failed";
inline constexpr const char* REQUEST_FAILED_MESSAGE = "The Merchant API request failed.";

}  // namespace quilvane::api
