// Creates the demo store in the local database and prints it.
#include <exception>
#include <iostream>

#include "app/database/db.hpp"

int main() {
    try {
        quilvane::database::init_db();
        quilvane::database::seed_demo_store();
        quilvane::database::show_demo_store(std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quilvane-demo-store: " << e.what() << "\n";
        return 1;
    }
}
