/*
 * Keeps a store's invoice identity in two tables, stores for name and currency and store_profiles
 * for the rest, with the logo bytes in a media file that the row points to by key. Reads of the
 * profile go through one joined query, which both save paths use for their answer. Saves do their
 * input checks first, then lock the store row and write inside a Transaction; a logo save also has
 * to keep file and row in step. Invoices are stored as JSON the first time they are asked for, and
 * later requests rebuild the answer from that row without looking at the profile again.
 */
#include "app/database/store_profile.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app/billing/fx_rates.hpp"
#include "app/common/text.hpp"
#include "app/database/accounting_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/orders.hpp"
#include "app/database/product_image_repository.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::accounting_repository {
namespace {

namespace images = product_image_repository;
namespace fs = std::filesystem;

std::optional<Record> profile_of(DatabaseConnection& c, std::int64_t store_id) {
    // The left join still gives a row for a store with no store_profiles entry, so an empty result
    // means the store itself is missing. Columns are read by position below, so a change to the
    // select list must be matched in those indexes.
    std::optional<Row> row =
        c.execute(
             "SELECT s.id, s.name, s.currency, p.invoice_name, p.phone, p.email, p.address,"
             " p.tax_number, p.invoice_prefix, p.logo_storage_key, p.logo_original_name"
             " FROM stores s LEFT JOIN store_profiles p ON p.store_id = s.id WHERE s.id = ?",
             {store_id})
            .fetchone();
    if (!row) return std::nullopt;
    // Null, empty and whitespace-only values take the fallback. Trimming serves the test alone: "
    // Acme " comes back with its spaces.
    const auto text_or = [&](int column, const std::string& fallback) {
        std::string value = (*row)[column].optional_text().value_or("");
        return text::trim(value).empty() ? fallback : value;
    };
    const std::string store_name = (*row)[1].as_text();
    return Record{{"store_id", (*row)[0].as_int()},
                  {"store_name", store_name},
                  {"currency", (*row)[2].as_text()},
                  {"invoice_name", text_or(3, store_name)},
                  {"phone", (*row)[4].to_record_value()},
                  {"email", (*row)[5].to_record_value()},
                  {"address", (*row)[6].to_record_value()},
                  {"tax_number", (*row)[7].to_record_value()},
                  {"invoice_prefix", text_or(8, "INV")},
                  {"logo_available", !text::trim((*row)[9].optional_text().value_or("")).empty()},
                  {"logo_original_name", (*row)[10].to_record_value()}};
}

// Latin letters, digits, the Arabic block, "_" and "-".
bool valid_prefix(const std::string& prefix) {
    // Works on code points, because an Arabic letter takes several bytes in UTF-8 and would fail a
    // test byte by byte. "INV_24-A" passes, while "INV 24" fails on the space.
    for (char32_t cp : text::to_u32(prefix)) {
        const bool ok = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                        (cp >= '0' && cp <= '9') || (cp >= 0x0600 && cp <= 0x06FF) || cp == '_' ||
                        cp == '-';
        if (!ok) return false;
    }
    return true;
}

// The last component of the given name, cut to 240 code points.
std::string logo_file_name(const std::optional<std::string>& given) {
    // Trailing separators go first, so that "pics/logo.png/" gives "logo.png" and not an empty
    // last component. Both slash kinds count on each platform. An absent name, or one made only of
    // slashes, ends as "store-logo".
    std::string name = given.value_or("");
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty()) name = "store-logo";
    return text::cut(name, 240);
}

// The error_code overload keeps a failed delete from throwing, which matters in the catch block of
// save_store_logo, where the first exception must be the one rethrown.
void remove_quietly(const std::optional<fs::path>& path) {
    if (!path) return;
    std::error_code ignored;
    fs::remove(*path, ignored);
}

// A key that resolve_media_path refuses with InvalidValue counts as having no file; other
// exceptions pass through.
std::optional<fs::path> path_of_key(const std::string& key) {
    try {
        return images::resolve_media_path(key);
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

// Number and issue time come from the table's columns, the four sections from the stored JSON. A
// section absent from the JSON becomes an empty Record, so the answer has the same keys either
// way.
Record invoice_of(const Row& row) {
    const Record stored = Record::parse(row["snapshot_json"].as_text());
    Record snapshot{{"invoice_number", row["invoice_number"].as_text()}};
    for (const char* key : {"store", "order", "financials", "returns"}) {
        snapshot[key] = stored.value(key, Record());
    }
    snapshot["issued_at"] = row["created_at"].as_text();
    return snapshot;
}

std::optional<Row> stored_invoice(DatabaseConnection& c, std::int64_t store_id,
                                  std::int64_t order_id) {
    return c
        .execute(
            "SELECT invoice_number, snapshot_json, created_at FROM invoices"
            " WHERE store_id = ? AND order_id = ?",
            {store_id, order_id})
        .fetchone();
}

}  // namespace

std::optional<Record> get_store_profile(std::int64_t store_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    return profile_of(*c, store_id);
}

Record update_store_profile(std::int64_t store_id, const StoreProfileInput& input) {
    // Dereferenced at once, so the required flag must make clean_text throw rather than return
    // nothing.
    const std::string store_name = *clean_text(input.store_name, 120, true);
    const std::optional<std::string> invoice_name = clean_text(input.invoice_name, 180);
    const std::optional<std::string> phone = clean_text(input.phone, 80);
    const std::optional<std::string> email = clean_text(input.email, 180);
    const std::optional<std::string> address = clean_text(input.address, 500);
    const std::optional<std::string> tax_number = clean_text(input.tax_number, 100);
    const std::string prefix = clean_text(input.invoice_prefix, 24).value_or("INV");
    if (!valid_prefix(prefix)) {
        throw InvalidValue(
            "Invoice prefix may contain letters, numbers, dashes and underscores only.");
    }

    ensure_accounting_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // The currency is read together with the row lock, so when the input has none the UPDATE below
    // writes back the value that was just read.
    std::optional<Row> store =
        c->execute("SELECT currency FROM stores WHERE id = ? " + row_lock_clause(), {store_id})
            .fetchone();
    if (!store) throw InvalidValue("Store not found.");
    const std::string currency = input.currency
                                     ? billing::fx_rates::validate_currency(input.currency)
                                     : (*store)[0].as_text();
    // A name no row holds yet is guarded by a lock on the name itself.
    request_record::lock_key(*c, "store-name:" + store_name, true);
    // The comparison ignores case, so "Main" clashes with "main". Excluding the store's own id
    // lets it keep its name or change only the case.
    if (c->execute("SELECT 1 FROM stores WHERE LOWER(name) = LOWER(?) AND id <> ?",
                   {store_name, store_id})
            .fetchone()) {
        throw InvalidValue("Another Store already uses this name.");
    }
    c->execute("UPDATE stores SET name = ?, currency = ? WHERE id = ?",
               {store_name, currency, store_id});
    // On conflict each listed text is replaced, including by null when the input left it out. The
    // logo columns are not listed and so survive a profile save.
    c->execute(
        "INSERT INTO store_profiles (store_id, invoice_name, phone, email, address, tax_number,"
        " invoice_prefix) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (store_id) DO UPDATE SET"
        " invoice_name = excluded.invoice_name, phone = excluded.phone, email = excluded.email,"
        " address = excluded.address, tax_number = excluded.tax_number,"
        " invoice_prefix = excluded.invoice_prefix, updated_at = " +
            std::string(orders::database_now_sql(*c)),
        {store_id, invoice_name, phone, email, address, tax_number, prefix});
    // Read on the same connection before the commit, so it sees this transaction's own writes. The
    // store row was found above, so there is a profile to dereference.
    Record profile = *profile_of(*c, store_id);
    tx.commit();
    return profile;
}

Record save_store_logo(std::int64_t store_id, const StoreLogoInput& input) {
    images::ImageBytes image = images::_image_bytes(input.data_base64, input.content_type);
    // Measures the decoded image, not the longer base64 text.
    if (image.bytes.size() > MAX_LOGO_BYTES) {
        throw InvalidValue("Store logo must be 2 MB or smaller.");
    }
    const std::string filename = logo_file_name(input.filename);
    const std::string key = fmt::format("store-{}/branding/{}", store_id,
                                        images::media_file_name(image.bytes, image.extension));

    ensure_accounting_tables();
    // The file is written before the row that names it, so a committed key has its file. If
    // anything up to the commit throws, the catch block removes the new file.
    const fs::path written = images::write_media_file(key, image.bytes);
    std::optional<std::string> previous;
    try {
        Connection c = get_connection();
        Transaction tx(*c);
        if (!c->execute("SELECT id FROM stores WHERE id = ? " + row_lock_clause(), {store_id})
                 .fetchone()) {
            throw InvalidValue("Store not found.");
        }
        // The old key has to be read before the upsert overwrites it; it is needed after the
        // commit to delete the replaced file.
        if (std::optional<Row> row =
                c->execute("SELECT logo_storage_key FROM store_profiles WHERE store_id = ? " +
                               row_lock_clause(),
                           {store_id})
                    .fetchone()) {
            previous = (*row)[0].optional_text();
        }
        // 'INV' applies only when this insert creates the row. For an existing row the update list
        // covers just the logo columns and updated_at, so its prefix and contact texts stay.
        c->execute(
            "INSERT INTO store_profiles (store_id, invoice_prefix, logo_storage_key,"
            " logo_content_type, logo_byte_size, logo_original_name) VALUES (?, 'INV', ?, ?, ?, ?)"
            " ON CONFLICT (store_id) DO UPDATE SET logo_storage_key = excluded.logo_storage_key,"
            " logo_content_type = excluded.logo_content_type,"
            " logo_byte_size = excluded.logo_byte_size,"
            " logo_original_name = excluded.logo_original_name, updated_at = " +
                std::string(orders::database_now_sql(*c)),
            {store_id, key, image.content_type, static_cast<std::int64_t>(image.bytes.size()),
             filename});
        tx.commit();
    } catch (...) {
        remove_quietly(written);
        throw;
    }
    // Runs only after the commit, since until then the old row may still be the valid one. If both
    // keys are equal, deleting would remove the file just written.
    if (previous && !previous->empty() && *previous != key) remove_quietly(path_of_key(*previous));
    return *get_store_profile(store_id);
}

std::optional<StoreLogo> get_store_logo(std::int64_t store_id) {
    ensure_accounting_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute(
             "SELECT logo_storage_key, logo_content_type, logo_byte_size, logo_original_name"
             " FROM store_profiles WHERE store_id = ?",
             {store_id})
            .fetchone();
    // The row has already been fetched, so the connection is let go before the file is read.
    c.reset();
    if (!row || text::trim((*row)[0].optional_text().value_or("")).empty()) return std::nullopt;
    const std::optional<fs::path> path = path_of_key((*row)[0].as_text());
    std::error_code error;
    if (!path || !fs::is_regular_file(*path, error)) return std::nullopt;
    const std::uintmax_t size = fs::file_size(*path, error);
    // A missing recorded size becomes -1, which matches no real file size, so such a logo is
    // treated as absent.
    if (error || static_cast<std::int64_t>(size) != (*row)[2].optional_int().value_or(-1)) {
        return std::nullopt;
    }
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // A file that could not be opened has its fail bit set without end of file, and ends here.
    if (!file && !file.eof()) return std::nullopt;
    return StoreLogo{bytes.str(), (*row)[1].optional_text().value_or(""),
                     (*row)[3].optional_text().value_or(path->filename().string())};
}

Record get_or_create_invoice(std::int64_t store_id, std::int64_t order_id,
                             const Record& order_detail) {
    ensure_accounting_tables();
    {
        Connection c = get_connection();
        // The usual path once an invoice exists: order_detail is ignored. The block ends this
        // connection's use before the calls below, of which get_store_profile opens its own.
        if (std::optional<Row> row = stored_invoice(*c, store_id, order_id))
            return invoice_of(*row);
    }
    std::optional<Record> store = get_store_profile(store_id);
    if (!store) throw InvalidValue("Store not found.");
    Record financials = get_order_financials(store_id, order_id);
    Record returns = list_returns(store_id, order_id);
    // Six digits is a minimum width: prefix "AB" with order 1234567 gives "AB-1234567". Built here
    // because the store record is moved into the snapshot later.
    const std::string number =
        fmt::format("{}-{:06}", (*store)["invoice_prefix"].get<std::string>(), order_id);

    Connection c = get_connection();
    Transaction tx(*c);
    // Two first issues of one order meet on this lock (PostgreSQL) or on the write lock.
    request_record::lock_key(*c, fmt::format("invoice:{}:{}", store_id, order_id));
    // Another caller may have issued the invoice after the first lookup. Checked again under the
    // lock, its stored snapshot wins and the data gathered above is dropped.
    if (std::optional<Row> row = stored_invoice(*c, store_id, order_id)) {
        tx.commit();
        return invoice_of(*row);
    }
    if (!c->execute("SELECT id FROM orders WHERE id = ? AND store_id = ?", {order_id, store_id})
             .fetchone()) {
        throw InvalidValue("Order not found.");
    }
    Record snapshot{{"invoice_number", number},
                    {"store", std::move(*store)},
                    {"order", order_detail},
                    {"financials", std::move(financials)},
                    {"returns", std::move(returns)}};
    const std::int64_t id = insert_and_return_id(
        *c,
        "INSERT INTO invoices (store_id, order_id, invoice_number, snapshot_json)"
        " VALUES (?, ?, ?, ?)",
        {store_id, order_id, number, snapshot.dump()});
    // The time is set by the database and read back, so this first answer carries the same
    // issued_at that invoice_of returns later. It is added after the dump and so is not part of
    // the stored JSON.
    snapshot["issued_at"] = c->execute("SELECT created_at FROM invoices WHERE id = ?", {id})
                                .fetchone()
                                ->
                                operator[](0)
                                .as_text();
    tx.commit();
    return snapshot;
}

}  // namespace quilvane::database::accounting_repository
