/*
 * Seeds one sample store with a small fixed catalogue and prints it back as indented text. Seeding
 * looks the store up by name and, when it is missing, inserts the store, its products and their
 * variants in one transaction, so a failure leaves none of them behind. Printing finds the store
 * by the same name and walks from store to products to variants. Neither function creates tables
 * itself, so the schema must be in place before they run.
 */
#include <fmt/format.h>

#include <ostream>

#include "app/database/db.hpp"

namespace quilvane::database {
namespace {

struct DemoVariant {
    const char* sku;
    const char* color;
    const char* size;
    int stock;
};

struct DemoProduct {
    const char* name;
    const char* description;
    double price;
    std::vector<DemoVariant> variants;
};

// Built on the first call and kept for the life of the program, so callers may hold the reference.
const std::vector<DemoProduct>& demo_products() {
    static const std::vector<DemoProduct> products = {
        {"Black T-Shirt",
         "Cotton crew-neck tee.",
         450.0,
         {{"TSHIRT-BLK-S", "Black", "S", 10},
          {"TSHIRT-BLK-M", "Black", "M", 8},
          {"TSHIRT-BLK-L", "Black", "L", 5}}},
        {"Oversized Hoodie",
         "Heavy fleece hoodie with a relaxed fit.",
         750.0,
         {{"HOODIE-GRY-M", "Grey", "M", 6},
          {"HOODIE-GRY-L", "Grey", "L", 4},
          {"HOODIE-BLK-M", "Black", "M", 7},
          {"HOODIE-BLK-L", "Black", "L", 3}}},
        {"Jogger Pants",
         "Tapered joggers with an elastic waist.",
         600.0,
         {{"JOGGER-NVY-S", "Navy", "S", 9},
          {"JOGGER-NVY-M", "Navy", "M", 6},
          {"JOGGER-NVY-L", "Navy", "L", 4}}},
    };
    return products;
}

}  // namespace

std::int64_t seed_demo_store() {
    Connection connection = get_connection();
    // The transaction opens before the lookup, so on SQLite two seeders cannot both find the store
    // missing and both insert it.
    Transaction tx(*connection);
    auto existing =
        connection
            ->execute("SELECT id FROM stores WHERE name = ? ORDER BY id LIMIT 1", {"Demo Store"})
            .fetchone();
    // An existing store is returned as it stands: its products and variants are neither compared
    // with the list nor completed.
    if (existing) {
        tx.commit();
        return (*existing)[0].as_int();
    }
    std::int64_t store_id = insert_and_return_id(
        *connection, "INSERT INTO stores (name, currency) VALUES (?, ?)", {"Demo Store", "EGP"});
    // Parents go in before children, because each product row needs store_id and each variant row
    // needs the product_id just returned.
    for (const auto& product : demo_products()) {
        std::int64_t product_id = insert_and_return_id(
            *connection,
            "INSERT INTO products (store_id, name, description, base_price) VALUES (?, ?, ?, ?)",
            {store_id, product.name, product.description, product.price});
        for (const auto& v : product.variants) {
            connection->execute(
                "INSERT INTO product_variants (product_id, sku, color, size, stock) "
                "VALUES (?, ?, ?, ?, ?)",
                {product_id, v.sku, v.color, v.size, v.stock});
        }
    }
    tx.commit();
    return store_id;
}

void show_demo_store(std::ostream& out) {
    Connection connection = get_connection();
    auto store = connection
                     ->execute(
                         "SELECT id, name, currency FROM stores WHERE name = ? "
                         "ORDER BY id LIMIT 1",
                         {"Demo Store"})
                     .fetchone();
    // A missing store is reported as text and not as an error, and the database path is then not
    // printed.
    if (!store) {
        out << "Demo Store not found.\n";
        return;
    }
    std::int64_t store_id = (*store)["id"].as_int();
    out << fmt::format("Store #{}: {} ({})\n", store_id, (*store)["name"].as_text(),
                       (*store)["currency"].as_text());
    auto products = connection->execute(
        "SELECT id, name, base_price FROM products WHERE store_id = ? ORDER BY id", {store_id});
    // A price of 450.0 prints as "450.00".
    for (const Row& product : products) {
        out << fmt::format("  {} - {:.2f}\n", product["name"].as_text(),
                           product["base_price"].as_double());
        auto variants = connection->execute(
            "SELECT sku, color, size, stock FROM product_variants WHERE product_id = ? ORDER BY id",
            {product["id"].as_int()});
        // A null color or size prints as "-"; a full line reads "TSHIRT-BLK-S | Black | S | stock
        // 10" after its indent.
        for (const Row& v : variants) {
            out << fmt::format("    {} | {} | {} | stock {}\n", v["sku"].as_text(),
                               v["color"].optional_text().value_or("-"),
                               v["size"].optional_text().value_or("-"), v["stock"].as_int());
        }
    }
    out << "Database: " << get_database_path().string() << "\n";
}

}  // namespace quilvane::database
