#pragma once
// The store's invoice identity in the accounting repository: the store profile
// (name and currency in stores, the invoice texts in store_profiles), the store
// logo as a media file, and invoice snapshots numbered and frozen at first issue.
//
// Every function runs the accounting ensure, opens its own connection and is
// safe from any thread. Refusals raise InvalidValue with one English sentence;
// a failed save leaves the previous profile, logo and logo file in place.
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/image_limits.hpp"
#include "app/common/record.hpp"

namespace quilvane::database::accounting_repository {

inline constexpr std::size_t MAX_LOGO_BYTES = image_limits::MAX_STORE_LOGO_BYTES;

// StoreProfile {store_id, store_name, currency, invoice_name, phone, email,
// address, tax_number, invoice_prefix, logo_available, logo_original_name},
// or nothing when the store does not exist (active or not).
std::optional<Record> get_store_profile(std::int64_t store_id);

// Fields left out are stored as absent; a left-out currency keeps the store's.
struct StoreProfileInput {
    std::optional<std::string> store_name{};
    std::optional<std::string> invoice_name{};
    std::optional<std::string> phone{};
    std::optional<std::string> email{};
    std::optional<std::string> address{};
    std::optional<std::string> tax_number{};
    std::optional<std::string> invoice_prefix{};
    std::optional<std::string> currency{};
};
// Saves the profile and the store's name and currency; returns the new profile.
Record update_store_profile(std::int64_t store_id, const StoreProfileInput& input);

struct StoreLogoInput {
    std::optional<std::string> filename{};
    std::string content_type{};
    std::string data_base64{};
};
// Checks the image, writes its file, records it and then removes the file of
// the logo it replaces. Returns the new profile.
Record save_store_logo(std::int64_t store_id, const StoreLogoInput& input);

struct StoreLogo {
    std::string data;
    std::string content_type;
    std::string filename;
};
// The recorded logo, or nothing when none is recorded or its file is missing
// or no longer has the recorded size.
std::optional<StoreLogo> get_store_logo(std::int64_t store_id);

// InvoiceSnapshot {invoice_number, store, order, financials, returns,
// issued_at}. The first call for an order numbers and freezes it ("INV-000042");
// later calls answer the stored snapshot, whose financials follow payment
// edits. InvalidValue "Order not found." for an order that is not the store's.
Record get_or_create_invoice(std::int64_t store_id, std::int64_t order_id,
                             const Record& order_detail);

}  // namespace quilvane::database::accounting_repository
