/*
 * Cleans loosely typed product input and writes it to the products and product_variants tables,
 * and reads back the shown ones. The create, save and update calls first turn their input into
 * plain values, refusing bad ones with InvalidValue, then hash those values when a request id came
 * with them, and only then hand their SQL to request_record::apply_once, which can answer a
 * repeated request from product_mutation_requests. Inside that work the name lock comes before the
 * product look-up, and checks on names and options come before the row they protect is written.
 * Products and variants are hidden with active = 0 rather than deleted, so later writes can show
 * the same rows again. A variant's price is its own when set, otherwise the product's base_price.
 */
#include "app/database/product_repository.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/canonical_json.hpp"
#include "app/common/ids.hpp"
#include "app/common/loose_values.hpp"
#include "app/common/record_fields.hpp"
#include "app/common/text.hpp"
#include "app/common/typed_number.hpp"
#include "app/database/channel_source_repository.hpp"
#include "app/database/db.hpp"
#include "app/database/request_record.hpp"

namespace quilvane::database::product_repository {
namespace {

// These names are stored with the request record and also hashed into its payload. Changing one
// makes a retry of a request recorded under the old name look like a different request.
constexpr std::string_view kCreateOperation = "create_product_variant";
constexpr std::string_view kSaveOperation = "save_product_catalog";
constexpr std::string_view kUpdateOperation = "update_product_variant";
constexpr std::size_t kMaxRequestIdLength = 200;

// ---- cleaning ----

// The value as text, the way a caller's loose input reads: null is absent.
std::optional<std::string> loose_text(const Record& value) {
    if (value.is_null()) return std::nullopt;
    return loose::to_json_text(value);
}

// Absent, empty and all-space input all become nullopt, so they reach the database as NULL and
// hash alike. For example, "  Red " gives "Red" and "   " gives nullopt.
std::optional<std::string> optional_text(const Record& value) {
    std::optional<std::string> raw = loose_text(value);
    if (!raw) return std::nullopt;
    std::string trimmed = text::trim(*raw);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Only null and blank strings count as blank. A 0 or false does not, so as an id it goes on to
// parse_id and is refused there instead of being read as "no id given".
bool is_blank(const Record& value) {
    return value.is_null() || (value.is_string() && text::trim(value.get<std::string>()).empty());
}

// A finite number from a JSON number or its decimal text; booleans are not numbers.
std::optional<double> parse_number(const Record& value) {
    double result = 0;
    if (value.is_number()) {
        result = value.get<double>();
    } else if (value.is_string()) {
        // Typed digits of any script and either decimal mark count, as in every form.
        auto parsed = typed_number::read_decimal(value.get<std::string>(), {.exponent = true});
        if (!parsed) return std::nullopt;
        result = *parsed;
    } else {
        return std::nullopt;
    }
    // Infinity and NaN stop here. NaN would otherwise pass the callers' "less than zero" tests,
    // because every such comparison with NaN is false.
    if (!std::isfinite(result)) return std::nullopt;
    return result + 0.0;  // folds -0.0 into 0.0
}

// A whole number: an integer, a finite float cut toward zero, or text spelling an integer.
std::optional<std::int64_t> parse_whole(const Record& value) {
    // is_number_integer is also true for unsigned values, so those are excluded here and get their
    // own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        // A value above 9223372036854775807 does not fit the signed result; the cast would turn it
        // into some other number, so it is refused.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        // 2.9 becomes 2. The limits lie just inside the signed 64-bit range (about 9.223e18),
        // because casting a double outside that range is undefined behaviour.
        double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (!value.is_string()) return std::nullopt;
    return typed_number::read_whole(value.get<std::string>());
}

// A row id: a whole number of at least 1; a float must have no fraction.
std::optional<std::int64_t> parse_id(const Record& value) {
    // parse_whole would cut 3.5 to 3 and so pick a row the caller never named. 3.0 passes and
    // means row 3.
    if (value.is_number_float() && std::trunc(value.get<double>()) != value.get<double>()) {
        return std::nullopt;
    }
    std::optional<std::int64_t> id = parse_whole(value);
    if (!id || *id < 1) return std::nullopt;
    return id;
}

// A missing name and a blank one get the same refusal. The result is trimmed but keeps its letter
// case; matching regardless of case is left to the SQL.
std::string clean_name(const Record& value) {
    std::optional<std::string> name = optional_text(value);
    if (!name) throw InvalidValue("Product name is required.");
    return *name;
}

double clean_price(const Record& value) {
    std::optional<double> price = parse_number(value);
    if (!price) throw InvalidValue("Price must be a valid number.");
    if (*price < 0) throw InvalidValue("Price cannot be negative.");
    return *price;
}

// A float is cut by parse_whole before the sign test, so 7.8 is stored as 7. Null is refused,
// which means stock has no default and must come with each variant.
std::int64_t clean_stock(const Record& value) {
    std::optional<std::int64_t> stock = parse_whole(value);
    if (!stock) throw InvalidValue("Stock must be a whole number.");
    if (*stock < 0) throw InvalidValue("Stock cannot be negative.");
    return *stock;
}

// Nullopt means "no cost given", which is not the same as 0: rewrite_variant leaves the stored
// cost alone for the first and writes 0 for the second. A string of spaces is not treated as
// absent and goes on to parse_number.
std::optional<double> clean_cost(const Record& value) {
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) {
        return std::nullopt;
    }
    std::optional<double> cost = parse_number(value);
    if (!cost) throw InvalidValue("Actual unit cost must be a valid number.");
    if (*cost < 0) throw InvalidValue("Actual unit cost cannot be negative.");
    return cost;
}

// A null id means the caller wants no replay protection, and the write then leaves no request
// record. Any other value must pass the shared check, whose two refusals use the same sentence
// here.
std::optional<std::string> clean_request_id(const Record& value) {
    std::optional<std::string> raw = loose_text(value);
    if (!raw) return std::nullopt;
    constexpr std::string_view kInvalid = "A valid request_id is required.";
    return request_record::clean_request_id(
        *raw, {.max_length = kMaxRequestIdLength, .required = kInvalid, .too_long = kInvalid});
}

Record json_or_null(const std::optional<std::string>& v) {
    return v ? Record(*v) : Record(nullptr);
}
Record json_or_null(const std::optional<double>& v) { return v ? Record(*v) : Record(nullptr); }

// Option identity: colour and size trimmed and fully lower-cased, absent as "".
using OptionKey = std::pair<std::string, std::string>;

// Two options are the same when these pairs are equal, so " Red" without a size and "red" with an
// empty size both give ("red", ""). The key is for comparing only; rows keep the colour and size
// as typed, apart from trimming.
OptionKey option_key(const std::optional<std::string>& color,
                     const std::optional<std::string>& size) {
    return {text::lower(text::trim(color.value_or(""))),
            text::lower(text::trim(size.value_or("")))};
}

// Holds the input after cleaning. Both the payload hash and the SQL parameters are taken from it,
// so what is hashed is what is stored.
struct CleanVariant {
    std::string name;
    std::optional<std::string> description;
    double price = 0;
    std::optional<std::string> color;
    std::optional<std::string> size;
    std::int64_t stock = 0;
    std::optional<double> cost_price;
    std::optional<std::string> request_id;
};

// The order of the calls decides which sentence a caller sees when several fields are wrong: name
// first, then price, stock, cost and request id.
CleanVariant clean_variant(const VariantInput& input) {
    CleanVariant v;
    v.name = clean_name(input.name);
    v.price = clean_price(input.price);
    v.stock = clean_stock(input.stock);
    v.cost_price = clean_cost(input.cost_price);
    v.description = optional_text(input.description);
    v.color = optional_text(input.color);
    v.size = optional_text(input.size);
    v.request_id = clean_request_id(input.request_id);
    return v;
}

// Built from cleaned values, so a price sent as "5" or as 5.0 gives the same payload and a retry
// is recognised. The request id is left out because it is the record's key. Adding, dropping or
// renaming a field changes the digest, and retries of requests recorded before the change no
// longer match.
Record variant_payload(std::string_view operation, std::int64_t store_id, const CleanVariant& v) {
    return Record{{"operation", operation},
                  {"store_id", store_id},
                  {"name", v.name},
                  {"description", json_or_null(v.description)},
                  {"price", v.price},
                  {"color", json_or_null(v.color)},
                  {"size", json_or_null(v.size)},
                  {"stock", v.stock},
                  {"cost_price", json_or_null(v.cost_price)}};
}

// One entry of a catalogue save. With variant_id the entry rewrites that row; without it the save
// looks for a hidden row of the same colour and size, and inserts a new one if there is none.
struct CleanOption {
    std::optional<std::int64_t> variant_id;
    std::optional<std::string> color;
    std::optional<std::string> size;
    std::int64_t stock = 0;
    std::optional<double> cost_price;
};

std::vector<CleanOption> clean_options(const Record& variants) {
    // Beyond being a user rule, this guarantees that the save loop runs at least once, which
    // save_product_catalog relies on when it dereferences its first variant.
    if (!variants.is_array() || variants.empty()) {
        throw InvalidValue("At least one product option is required.");
    }
    std::vector<CleanOption> options;
    std::set<std::int64_t> named;
    std::set<OptionKey> seen;
    for (const Record& entry : variants) {
        if (!entry.is_object()) throw InvalidValue("Every product option must be an object.");
        CleanOption option;
        const Record& id = checked::member_or_null(entry, "variant_id");
        if (!is_blank(id)) {
            std::optional<std::int64_t> parsed = parse_id(id);
            // insert reports false for an id already named by an earlier entry. Two entries with
            // one id would write the same row twice, and the later would silently replace the
            // earlier.
            if (!parsed || !named.insert(*parsed).second) {
                throw InvalidValue("Product option identity is invalid.");
            }
            option.variant_id = parsed;
        }
        option.color = optional_text(checked::member_or_null(entry, "color"));
        option.size = optional_text(checked::member_or_null(entry, "size"));
        option.stock = clean_stock(checked::member_or_null(entry, "stock"));
        option.cost_price = clean_cost(checked::member_or_null(entry, "cost_price"));
        // Compared through option_key, so "Red"/"M" and "red "/"m" clash. An entry with neither
        // colour nor size has the key ("", ""), so a product can have only one such option in a
        // save.
        if (!seen.insert(option_key(option.color, option.size)).second) {
            throw InvalidValue("Every color and size combination must be unique.");
        }
        options.push_back(std::move(option));
    }
    return options;
}

// ---- statements ----

std::string make_sku() { return "AUTO-" + text::upper(uuid4_hex().substr(0, 10)); }

// The record of a write that carries a request id. On PostgreSQL, where BEGIN
// takes no write lock, first calls with one id queue on an advisory lock, so
// the second replays the first instead of failing on the record's key.
std::optional<request_record::Spec> request_spec(std::int64_t store_id,
                                                 const std::optional<std::string>& request_id,
                                                 std::string_view operation,
                                                 const std::string& payload_hash) {
    // Without a request id there is nothing to look up or record. With one, the store and id form
    // the key, while operation and digest must match, so an id reused for another operation or for
    // other values is a conflict and not a replay.
    if (!request_id) return std::nullopt;
    return request_record::Spec{
        .table = "product_mutation_requests",
        .key = {{"store_id", store_id}, {"request_id", *request_id}},
        .match = {{"operation", operation}, {"payload_hash", payload_hash}},
        .stored = {"variant_id"},
        .raise_conflict =
            [] {
                throw ProductMutationConflict("Product request conflicts with an earlier request.");
            },
        .lock_key = "product_mutation:" + std::to_string(store_id) + ":" + *request_id};
}

// A replay returns the recorded id without looking at the variant again, so the variant may have
// been hidden or changed since the first call.
std::int64_t recorded_variant(DatabaseConnection&, const Row& recorded) {
    return recorded["variant_id"].as_int();
}

// Writers of one name, in any letter case, queue here before they look it up:
// the look-up's row lock guards nothing while no product holds the name yet.
// The database folds the key as its LOWER() folds names.
void lock_product_name(DatabaseConnection& c, std::int64_t store_id, const std::string& name) {
    // The store id is part of the key, so two stores writing products of the same name do not wait
    // for each other.
    request_record::lock_key(c, "product_name:" + std::to_string(store_id) + ":" + name, true);
}

// A missing store and an inactive one get the same answer.
void require_active_store(DatabaseConnection& c, std::int64_t store_id) {
    std::optional<Row> row =
        c.execute("SELECT active FROM stores WHERE id = ?", {store_id}).fetchone();
    if (!row || !(*row)[0].as_bool()) throw InvalidValue("Store not found.");
}

// base_price is carried along so that create_product_variant can tell whether the new variant
// needs a price of its own.
struct ProductRow {
    std::int64_t id = 0;
    bool active = false;
    double base_price = 0;
};

// The store's first product, shown or hidden, whose name matches through the
// database's LOWER(); the row stays locked for the transaction on PostgreSQL.
std::optional<ProductRow> find_product_by_name(DatabaseConnection& c, std::int64_t store_id,
                                               const std::string& name) {
    std::optional<Row> row =
        c.execute(
             "SELECT id, active, base_price FROM products"
             " WHERE store_id = ? AND LOWER(name) = LOWER(?) ORDER BY id LIMIT 1 " +
                 row_lock_clause(),
             {store_id, name})
            .fetchone();
    if (!row) return std::nullopt;
    return ProductRow{(*row)[0].as_int(), (*row)[1].as_bool(), (*row)[2].as_double()};
}

// Hidden products count too, as there is no test on active, so a product cannot be renamed to the
// name of a hidden one. The product's own id is excluded; otherwise saving it without a new name
// would be refused.
bool name_taken_by_other(DatabaseConnection& c, std::int64_t store_id, const std::string& name,
                         std::int64_t product_id) {
    return c
        .execute(
            "SELECT id FROM products WHERE store_id = ? AND LOWER(name) = LOWER(?)"
            " AND id <> ? LIMIT 1",
            {store_id, name, product_id})
        .fetchone()
        .has_value();
}

// True when an active variant of the product other than `except_id` is the option.
bool active_option_exists(DatabaseConnection& c, std::int64_t product_id, const OptionKey& key,
                          std::int64_t except_id) {
    // The comparison is made here and not in SQL so that it uses the same trimming and case
    // folding as clean_options, and so that a NULL colour equals an absent one. In SQL, NULL =
    // NULL is not true.
    for (const Row& row : c.execute("SELECT color, size FROM product_variants"
                                    " WHERE product_id = ? AND active = 1 AND id <> ?",
                                    {product_id, except_id})) {
        if (option_key(row[0].optional_text(), row[1].optional_text()) == key) return true;
    }
    return false;
}

std::int64_t insert_product(DatabaseConnection& c, std::int64_t store_id, const std::string& name,
                            const std::optional<std::string>& description, double price) {
    return insert_and_return_id(
        c, "INSERT INTO products (store_id, name, description, base_price) VALUES (?, ?, ?, ?)",
        {store_id, name, description, price});
}

// With own_price absent the price column is NULL and the variant follows its product's base_price.
std::int64_t insert_variant(DatabaseConnection& c, std::int64_t product_id,
                            const std::optional<std::string>& color,
                            const std::optional<std::string>& size, std::int64_t stock,
                            std::optional<double> own_price, std::optional<double> cost_price) {
    return insert_and_return_id(
        c,
        "INSERT INTO product_variants (product_id, sku, color, size, stock, price, cost_price,"
        " active) VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
        {product_id, make_sku(), color, size, stock, own_price, cost_price});
}

// Shows a variant row with the entry's option and stock and no own price; the
// stored cost stays unless a new one is given.
void rewrite_variant(DatabaseConnection& c, std::int64_t variant_id,
                     const std::optional<std::string>& color,
                     const std::optional<std::string>& size, std::int64_t stock,
                     std::optional<double> cost_price) {
    // Two statements are needed because an absent cost means "leave it", and binding it would
    // overwrite the stored cost with NULL. Both clear the own price: with a base price of 20, a
    // variant that had 25 of its own sells at 20 afterwards.
    if (cost_price) {
        c.execute(
            "UPDATE product_variants SET color = ?, size = ?, stock = ?, cost_price = ?,"
            " price = NULL, active = 1 WHERE id = ?",
            {color, size, stock, *cost_price, variant_id});
    } else {
        c.execute(
            "UPDATE product_variants SET color = ?, size = ?, stock = ?, price = NULL,"
            " active = 1 WHERE id = ?",
            {color, size, stock, variant_id});
    }
}

// The hidden rows of a product that no entry names, by option, for reuse.
struct VariantRows {
    // Ids of all the product's variants, shown or hidden. save_product_catalog uses it to refuse
    // an entry that names another product's row.
    std::set<std::int64_t> own;
    // Several hidden rows can share one option, so each option keeps a queue with the lowest id
    // first. A row is taken off when reused, so it serves one entry only.
    std::map<OptionKey, std::deque<std::int64_t>> candidates;
};

// Must run before the save hides the product's variants, because it reads active as it stood
// before the save. Afterwards the rows shown until now would look like reusable hidden ones as
// well.
VariantRows read_variant_rows(DatabaseConnection& c, std::int64_t product_id,
                              const std::vector<CleanOption>& options) {
    std::set<std::int64_t> named;
    for (const CleanOption& o : options) {
        if (o.variant_id) named.insert(*o.variant_id);
    }
    VariantRows rows;
    for (const Row& row :
         c.execute("SELECT id, color, size, active FROM product_variants WHERE product_id = ?"
                   " ORDER BY id",
                   {product_id})) {
        const std::int64_t id = row[0].as_int();
        rows.own.insert(id);
        // A hidden row that an entry names is kept out. If row 5 is hidden as red/M and one entry
        // names 5 while another asks for red/M without an id, both would otherwise write row 5.
        if (!row[3].as_bool() && !named.count(id)) {
            rows.candidates[option_key(row[1].optional_text(), row[2].optional_text())].push_back(
                id);
        }
    }
    return rows;
}

// The product a catalogue save writes: the named one, a hidden one of the
// name revived, or a new one.
std::int64_t saved_product(DatabaseConnection& c, std::int64_t store_id,
                           std::optional<std::int64_t> product_id, const std::string& name,
                           const std::optional<std::string>& description, double price) {
    lock_product_name(c, store_id, name);
    // Without an id the name decides: a shown product of that name is a refusal, a hidden one is
    // revived and an unknown name makes a new product.
    if (!product_id) {
        std::optional<ProductRow> existing = find_product_by_name(c, store_id, name);
        if (existing && existing->active) {
            throw InvalidValue("Another product already uses this name.");
        }
        if (!existing) return insert_product(c, store_id, name, description, price);
        // The name is not written, so a revived product keeps its stored spelling: saving "mug"
        // over a hidden "Mug" leaves "Mug". Its variants stay as they are; the caller settles
        // those next.
        c.execute("UPDATE products SET description = ?, base_price = ?, active = 1 WHERE id = ?",
                  {description, price, existing->id});
        return existing->id;
    }
    // A product named by id must be shown and belong to the store. A hidden one is answered as not
    // found; it comes back through its name, not its id.
    const bool found = c.execute(
                            "SELECT id FROM products WHERE id = ? AND store_id = ?"
                            " AND active = 1 " +
                                row_lock_clause(),
                            {*product_id, store_id})
                           .fetchone()
                           .has_value();
    if (!found) throw InvalidValue("Product not found.");
    if (name_taken_by_other(c, store_id, name, *product_id)) {
        throw InvalidValue("Another product already uses this name.");
    }
    c.execute("UPDATE products SET name = ?, description = ?, base_price = ? WHERE id = ?",
              {name, description, price, *product_id});
    return *product_id;
}

// Shared by the list statement and get_variant_details so both give the same column names. It
// expects the aliases p for products and v for product_variants.
constexpr std::string_view kVariantColumns =
    "p.id AS product_id, p.name AS product_name, p.description, p.base_price,"
    " v.id AS variant_id, v.sku, v.color, v.size, v.stock, v.cost_price";

}  // namespace

// Runs on its own connection and commits by itself before the actual write begins, so the table
// stays even when that write is refused. The variant_id column cannot be NULL, so a catalogue save
// also has to record a variant; deleting a variant row takes its request records with it.
void ensure_product_mutation_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    c->executescript(R"sql(
        CREATE TABLE IF NOT EXISTS product_mutation_requests (
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            request_id TEXT NOT NULL,
            operation TEXT NOT NULL,
            payload_hash TEXT NOT NULL,
            variant_id INTEGER NOT NULL REFERENCES product_variants(id) ON DELETE CASCADE,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            PRIMARY KEY (store_id, request_id)
        );
    )sql");
    c->commit();
}

namespace {

// The store's rows, or one product's: the same columns and order either way.
const std::string& variant_list_statement(bool one_product) {
    const auto statement = [](std::string_view product) {
        // COALESCE picks the variant's own price when set: base 20 and own 25 gives 25, base 20
        // and NULL gives 20. NULLS FIRST is spelled out because PostgreSQL would put NULLs last in
        // ascending order while SQLite puts them first. The closing v.id fixes the order of
        // otherwise equal rows.
        return "SELECT " + std::string(kVariantColumns) +
               ", COALESCE(v.price, p.base_price) AS effective_price"
               " FROM product_variants v JOIN products p ON p.id = v.product_id"
               " WHERE p.store_id = ? AND p.active = 1 AND v.active = 1" +
               std::string(product) +
               " ORDER BY LOWER(p.name), LOWER(v.size) NULLS FIRST,"
               " LOWER(v.color) NULLS FIRST, v.id";
    };
    // Both texts are built once, on the first call, and live until the program ends, so returning
    // a reference to them is valid. The second takes the product id as an extra parameter after
    // the store id.
    static const std::string store = statement("");
    static const std::string product = statement(" AND p.id = ?");
    return one_product ? product : store;
}

}  // namespace

Record list_product_variants(std::int64_t store_id) {
    Connection c = get_connection();
    return c->query_records(variant_list_statement(false), {store_id});
}

// Gives the same rows in the same order as list_product_variants, but passes them to the callback
// one by one instead of returning one record list. The connection stays open while the callback
// runs.
void visit_product_variants(std::int64_t store_id,
                            const std::function<void(const RowReader&)>& visit) {
    Connection c = get_connection();
    c->for_each_row(variant_list_statement(false), {store_id}, visit);
}

// The store id is still part of the filter, so a product id belonging to another store yields no
// rows and the callback is not called.
void visit_product_variants_of(std::int64_t store_id, std::int64_t product_id,
                               const std::function<void(const RowReader&)>& visit) {
    Connection c = get_connection();
    c->for_each_row(variant_list_statement(true), {store_id, product_id}, visit);
}

// Nullopt covers an unknown variant, another store's variant and a hidden variant or product
// alike. The record has base_price but no effective_price, unlike the list rows. The variant id
// comes before the store id here.
std::optional<Record> get_variant_details(std::int64_t variant_id, std::int64_t store_id) {
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT " + std::string(kVariantColumns) +
                       " FROM product_variants v JOIN products p ON p.id = v.product_id"
                       " WHERE v.id = ? AND p.store_id = ? AND v.active = 1 AND p.active = 1",
                   {variant_id, store_id})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

std::int64_t create_product_variant(std::int64_t store_id, const VariantInput& input) {
    const CleanVariant v = clean_variant(input);
    // The digest stays empty without a request id, because request_spec then returns nothing and
    // does not use it.
    const std::string hash =
        v.request_id
            ? payload_digest(variant_payload(kCreateOperation, store_id, v), JsonEscape::Unicode)
            : std::string();
    ensure_product_mutation_tables();

    return request_record::apply_once<std::int64_t>(
        request_spec(store_id, v.request_id, kCreateOperation, hash), recorded_variant,
        [&](DatabaseConnection& c) -> request_record::Applied<std::int64_t> {
            require_active_store(c, store_id);
            lock_product_name(c, store_id, v.name);
            std::int64_t product_id = 0;
            std::optional<double> own_price;
            if (std::optional<ProductRow> product = find_product_by_name(c, store_id, v.name)) {
                product_id = product->id;
                if (!product->active) {
                    // Only the product is shown again. Its old variants stay hidden, and its
                    // stored description and base price are kept; the description in the input is
                    // used only for a new product.
                    c.execute("UPDATE products SET active = 1 WHERE id = ?", {product_id});
                }
                // 0 excludes no row, since row ids start at 1: a new variant has no row of its own
                // to leave out.
                if (active_option_exists(c, product_id, option_key(v.color, v.size), 0)) {
                    throw InvalidValue("This product variant already exists.");
                }
                // An own price is stored only when it differs. With a base price of 20, a variant
                // at 25 gets 25 of its own, while one at 20 gets NULL and so follows later changes
                // of the base price.
                if (v.price != product->base_price) own_price = v.price;
            } else {
                product_id = insert_product(c, store_id, v.name, v.description, v.price);
            }
            const std::int64_t variant_id =
                insert_variant(c, product_id, v.color, v.size, v.stock, own_price, v.cost_price);
            // The first part is the answer for the caller; the second holds the values for the
            // record's stored columns, here variant_id alone, in the order request_spec lists
            // them.
            return {variant_id, {variant_id}};
        });
}

std::int64_t save_product_catalog(std::int64_t store_id, const CatalogInput& input) {
    const std::string name = clean_name(input.name);
    const double price = clean_price(input.price);
    const std::vector<CleanOption> options = clean_options(input.variants);
    const std::optional<std::string> description = optional_text(input.description);
    const std::optional<std::string> request_id = clean_request_id(input.request_id);
    std::optional<std::int64_t> product_id;
    // A blank id means "find by name or create". An id that is present but malformed is refused
    // with the same sentence as an unknown product, instead of quietly creating one.
    if (!is_blank(input.product_id)) {
        product_id = parse_id(input.product_id);
        if (!product_id) throw InvalidValue("Product not found.");
    }

    std::string hash;
    if (request_id) {
        Record entries = Record::array();
        for (const CleanOption& o : options) {
            // Entries are hashed in the order given, so the same options in another order make a
            // different digest, and reusing the request id for them is a conflict.
            entries.push_back(
                {{"variant_id", o.variant_id ? Record(*o.variant_id) : Record(nullptr)},
                 {"color", json_or_null(o.color)},
                 {"size", json_or_null(o.size)},
                 {"stock", o.stock},
                 {"cost_price", json_or_null(o.cost_price)}});
        }
        Record payload{{"operation", kSaveOperation},
                       {"store_id", store_id},
                       {"product_id", product_id ? Record(*product_id) : Record(nullptr)},
                       {"name", name},
                       {"description", json_or_null(description)},
                       {"price", price},
                       {"variants", std::move(entries)}};
        hash = payload_digest(payload, JsonEscape::Unicode);
    }
    ensure_product_mutation_tables();

    // A replay answers the product of the recorded variant, wherever it is now.
    const auto recorded_product = [&](DatabaseConnection& c, const Row& recorded) {
        // The request table stores a variant, not a product, so the product is found through the
        // variant's row. Neither active flag is tested: a replay still answers after the product
        // or the variant has been hidden.
        std::optional<Row> row =
            c.execute(
                 "SELECT p.id FROM product_variants v JOIN products p ON p.id = v.product_id"
                 " WHERE v.id = ? AND p.store_id = ?",
                 {recorded["variant_id"].as_int(), store_id})
                .fetchone();
        if (!row) {
            throw ProductMutationConflict("Product request references an unavailable product.");
        }
        return (*row)[0].as_int();
    };
    return request_record::apply_once<std::int64_t>(
        request_spec(store_id, request_id, kSaveOperation, hash), recorded_product,
        [&](DatabaseConnection& c) -> request_record::Applied<std::int64_t> {
            require_active_store(c, store_id);
            const std::int64_t saved_id =
                saved_product(c, store_id, product_id, name, description, price);
            VariantRows rows = read_variant_rows(c, saved_id, options);
            // Everything is hidden first and the loop shows again only what the input lists, so a
            // variant left out of the input ends up hidden but keeps its row and id.
            c.execute("UPDATE product_variants SET active = 0 WHERE product_id = ? AND active = 1",
                      {saved_id});
            std::optional<std::int64_t> first_variant;
            for (const CleanOption& o : options) {
                std::int64_t row_id = 0;
                if (o.variant_id) {
                    // Belonging is checked against the ids read earlier, hidden rows included, so
                    // naming a hidden variant brings it back. The refusal comes after rows were
                    // already changed and counts on the surrounding transaction being undone.
                    if (!rows.own.count(*o.variant_id)) {
                        throw InvalidValue("Product option does not belong to this product.");
                    }
                    row_id = *o.variant_id;
                    rewrite_variant(c, row_id, o.color, o.size, o.stock, o.cost_price);
                } else if (auto& hidden = rows.candidates[option_key(o.color, o.size)];
                           !hidden.empty()) {
                    // Reusing the hidden row keeps its id and SKU, and its stored cost too when
                    // the entry gives none.
                    row_id = hidden.front();
                    hidden.pop_front();
                    rewrite_variant(c, row_id, o.color, o.size, o.stock, o.cost_price);
                } else {
                    // No own price is passed: in a catalogue save all listed options sell at the
                    // product's price.
                    row_id = insert_variant(c, saved_id, o.color, o.size, o.stock, std::nullopt,
                                            o.cost_price);
                }
                if (!first_variant) first_variant = row_id;
            }
            // Any variant of the product would lead a replay back to it; the first is taken. It is
            // set by now because clean_options refuses an empty list.
            return {saved_id, {*first_variant}};
        });
}

std::int64_t update_product_variant(std::int64_t variant_id, std::int64_t store_id,
                                    const VariantInput& input) {
    const CleanVariant v = clean_variant(input);
    std::string hash;
    if (v.request_id) {
        Record payload = variant_payload(kUpdateOperation, store_id, v);
        // The target is part of the hash, because the same values sent for variants 4 and 5 are
        // different requests and must not replay each other.
        payload["variant_id"] = variant_id;
        hash = payload_digest(payload, JsonEscape::Unicode);
    }
    ensure_product_mutation_tables();

    return request_record::apply_once<std::int64_t>(
        request_spec(store_id, v.request_id, kUpdateOperation, hash), recorded_variant,
        [&](DatabaseConnection& c) -> request_record::Applied<std::int64_t> {
            // The name first: every writer takes the name lock before any row lock.
            lock_product_name(c, store_id, v.name);
            std::optional<Row> row =
                c.execute(
                     "SELECT v.product_id FROM product_variants v"
                     " JOIN products p ON p.id = v.product_id"
                     " WHERE v.id = ? AND p.store_id = ? AND v.active = 1 AND p.active = 1 " +
                         row_lock_clause(),
                     {variant_id, store_id})
                    .fetchone();
            if (!row) throw InvalidValue("Product variant not found.");
            const std::int64_t product_id = (*row)[0].as_int();
            if (name_taken_by_other(c, store_id, v.name, product_id)) {
                throw InvalidValue("Another product already uses this name.");
            }
            // The variant's own row is excluded, so an update that keeps colour and size is not
            // refused as a duplicate of itself.
            if (active_option_exists(c, product_id, option_key(v.color, v.size), variant_id)) {
                throw InvalidValue("Another variant with the same size/color already exists.");
            }
            // Name, description and price belong to the product, so this changes what its other
            // variants show as well. If the base price goes from 20 to 25, siblings with no own
            // price move to 25, while one with 30 of its own stays at 30. An absent description is
            // stored as NULL.
            c.execute("UPDATE products SET name = ?, description = ?, base_price = ? WHERE id = ?",
                      {v.name, v.description, v.price, product_id});
            rewrite_variant(c, variant_id, v.color, v.size, v.stock, v.cost_price);
            return {variant_id, {variant_id}};
        });
}

// Hides the product and its variants instead of deleting rows. True means this call hid it, and
// false that it was hidden already, so a repeated call changes nothing. An unknown product or one
// of another store is refused.
bool delete_product(std::int64_t store_id, std::int64_t product_id) {
    // The mapping cleanup below needs the sales-source tables even on a
    // database that never used them.
    channel_source_repository::ensure_channel_source_tables();

    Connection c = get_connection();
    Transaction tx(*c);
    std::optional<Row> row =
        c->execute("SELECT active FROM products WHERE id = ? AND store_id = ? " + row_lock_clause(),
                   {product_id, store_id})
            .fetchone();
    if (!row) throw InvalidValue("Product not found.");
    const bool was_shown = (*row)[0].as_bool();
    if (was_shown) {
        c->execute("UPDATE products SET active = 0 WHERE id = ?", {product_id});
        // The variants are hidden along with the product, so reviving it later through
        // create_product_variant does not bring its old options back into the lists.
        c->execute("UPDATE product_variants SET active = 0 WHERE product_id = ?", {product_id});
        // Mappings are removed for good, unlike the hidden rows: reviving the product does not
        // restore them. The subquery limits the removal to sources of this store.
        c->execute(
            "DELETE FROM channel_source_products WHERE product_id = ?"
            " AND source_id IN (SELECT id FROM channel_sources WHERE store_id = ?)",
            {product_id, store_id});
    }
    tx.commit();
    return was_shown;
}

}  // namespace quilvane::database::product_repository
