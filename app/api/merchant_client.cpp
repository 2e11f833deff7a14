/*
 * Reduces a store record to a fixed summary; a non-object gives an empty object and unlisted keys
 * are dropped.
 */
#include "app/api/merchant_client.hpp"

namespace quilvane::api {

Record safe_store(const Record& store) {
    Record summary = Record::object();
    if (!store.is_object()) return summary;
    for (const char* key : {"id", "name", "currency", "role", "country_code"}) {
        if (const auto it = store.find(key); it != store.end()) summary[key] = *it;
    }
    return summary;
}

}  // namespace quilvane::api
