// Kills a writer with SIGKILL in the middle of its transactions, many times,
// and checks the file: intact, every acknowledged commit present, nothing half-written.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/database/db.hpp"
#include "tests/support/database_fixture.hpp"

namespace fs = std::filesystem;
using namespace quilvane::database;

namespace {

fs::path writer_program() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "crash_writer";
}

struct WriterRun {
    long long acknowledged = 0;  // the last number the writer printed
    int status = 0;              // as waitpid() gave it
};

// How the writer ended, for a failure message.
std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended with wait status " + std::to_string(status);
}

// Starts the writer, lets it run for `run_for` after its first acknowledged commit
// and kills it. Counting from the first commit keeps a slow start (a loaded machine,
// the sanitizer build) from ending every round before anything was written.
WriterRun run_and_kill(const fs::path& db, std::chrono::milliseconds run_for) {
    int pipefd[2];
    if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        std::string prog = writer_program().string();
        execl(prog.c_str(), prog.c_str(), db.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        pollfd ready{pipefd[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        if ((n = read(pipefd[0], buf, sizeof buf)) <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(run_for);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    WriterRun run;
    run.status = status;
    std::size_t end = out.rfind('\n');
    if (end != std::string::npos) {
        std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
        start = (start == std::string::npos || start == end) ? 0 : start + 1;
        run.acknowledged = std::stoll(out.substr(start, end - start));
    }
    return run;
}

}  // namespace

TEST(CrashSafety, KilledWriterLeavesCommittedWritesAndNoHalfTransaction) {
    ASSERT_TRUE(fs::exists(writer_program())) << writer_program();
    quilvane::testing::TempDir dir("quilvane-crash");
    fs::path db = dir.path() / "crash.db";
    {
        Connection c = get_connection({.path = db});
        c->executescript(R"sql(
            CREATE TABLE journal (n INTEGER PRIMARY KEY, payload TEXT NOT NULL);
            CREATE TABLE ledger (n INTEGER PRIMARY KEY, amount REAL NOT NULL);
            CREATE TABLE totals (id INTEGER PRIMARY KEY, total INTEGER NOT NULL, last_n INTEGER NOT NULL);
            INSERT INTO totals (id, total, last_n) VALUES (1, 0, 0);
        )sql");
    }
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay(20, 250);
    long long acknowledged = 0;
    for (int round = 0; round < 40; ++round) {
        const WriterRun run = run_and_kill(db, std::chrono::milliseconds(delay(rng)));
        // The writer only stops when killed; any other end means it failed, and the
        // file checks below would prove nothing about a crash.
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "round " << round << ": the writer " << describe(run.status);
        if (run.acknowledged > 0) acknowledged = run.acknowledged;

        Connection c = get_connection({.path = db});
        ASSERT_EQ((*c->execute("PRAGMA integrity_check").fetchone())[0].as_text(), "ok");
        auto totals = *c->execute("SELECT total, last_n FROM totals WHERE id = 1").fetchone();
        long long last_n = totals["last_n"].as_int();
        // Every acknowledged commit is durable.
        ASSERT_GE(last_n, acknowledged) << "round " << round;
        // All three statements of each transaction are there, or none.
        auto counts = *c->execute(
                            "SELECT (SELECT COUNT(*) FROM journal), (SELECT COUNT(*) FROM ledger), "
                            "(SELECT COALESCE(MAX(n), 0) FROM journal), "
                            "(SELECT COALESCE(MAX(n), 0) FROM ledger)")
                           .fetchone();
        ASSERT_EQ(counts[0].as_int(), last_n);
        ASSERT_EQ(counts[1].as_int(), last_n);
        ASSERT_EQ(counts[2].as_int(), last_n);
        ASSERT_EQ(counts[3].as_int(), last_n);
        ASSERT_EQ(totals["total"].as_int(), last_n * (last_n + 1) / 2);
        acknowledged = last_n;
    }
    EXPECT_GT(acknowledged, 0) << "the writer never committed";
}
