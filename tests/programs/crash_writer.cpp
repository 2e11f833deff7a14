// Test helper: writes numbered two-table transactions to the SQLite file given
// as argv[1] until killed, printing each number after its commit returned.
#include <cstdio>
#include <exception>

#include "app/database/db.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    using namespace quilvane::database;
    try {
        std::int64_t n = 0;
        {
            Connection c = get_connection({.path = argv[1]});
            // MAX over an empty journal is NULL, so COALESCE makes a first run start from 0 and
            // write 1; a rerun goes on after the highest committed number.
            auto row = c->execute("SELECT COALESCE(MAX(n), 0) FROM journal").fetchone();
            n = (*row)[0].as_int();
        }
        for (;;) {
            ++n;
            Connection c = get_connection({.path = argv[1]});
            Transaction tx(*c);
            c->execute("INSERT INTO journal (n, payload) VALUES (?, ?)",
                       {n, std::string(2000, static_cast<char>('a' + n % 26))});
            c->execute("UPDATE totals SET total = total + ?, last_n = ? WHERE id = 1", {n, n});
            c->execute("INSERT INTO ledger (n, amount) VALUES (?, ?)", {n, static_cast<double>(n)});
            tx.commit();
            std::printf("%lld\n", static_cast<long long>(n));
            // Without the flush a piped stdout would hold numbers back in its buffer and a kill
            // would lose them. A kill between the commit and this flush can still leave one
            // committed number unprinted.
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_writer: %s\n", e.what());
        return 1;
    }
}
