/*
 * Runs a Python mail sink as a child process and reads back what it recorded. The constructor
 * spawns the child with its stdout on a pipe, then blocks until the child prints its port. After
 * that the two processes share only the temporary folder: the reading methods open its files
 * afresh on each call and cache nothing. The destructor ends the child before dir_ is destroyed,
 * since members go after the destructor's body.
 */
#include "tests/support/smtp_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/support/test_certificates.hpp"

extern char** environ;

namespace quilvane::testing {
namespace {

// A file that cannot be opened reads as "", so messages() is empty and connections() is 0 while
// the child has not made its files.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string mode_name(SmtpMode mode) {
    switch (mode) {
        case SmtpMode::StartTls:
            return "starttls";
        case SmtpMode::ImplicitTls:
            return "tls";
        case SmtpMode::Plain:
            break;
    }
    return "plain";
}

// Reads the first line the child writes (its port), waiting at most `limit`.
std::string first_line(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew for each read, so a line arriving in pieces cannot
        // stretch the limit. A negative timeout would make poll() wait without end.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

}  // namespace

SmtpServer::SmtpServer(SmtpServerOptions options) : dir_("quilvane-smtp") {
    const TestCertificates& certs = test_certificates();
    std::vector<std::string> args = {
        "/usr/bin/python3",
        std::string(QUILVANE_SOURCE_DIR) + "/tests/support/smtp_sink.py",
        "--mode",
        mode_name(options.mode),
        "--out",
        dir_.path().string(),
        "--cert",
        options.cert.value_or(certs.localhost_cert),
        "--key",
        options.key.value_or(certs.localhost_key)};
    if (options.user) {
        // The password goes through a file, never the command line.
        const auto password_file = dir_.path() / "password";
        std::ofstream(password_file, std::ios::binary) << options.password.value_or("");
        args.insert(args.end(),
                    {"--user", *options.user, "--password-file", password_file.string()});
    }
    if (options.reject_recipient) {
        args.insert(args.end(), {"--reject-recipient", *options.reject_recipient});
    }
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its stdout
    // does not carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("smtp sink: pipe failed");
    const std::string log_path = (dir_.path() / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that dies early ends the read at once instead of
    // using up the 15 seconds.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("smtp sink: cannot start /usr/bin/python3");
    }
    const std::string line = first_line(out[0], std::chrono::seconds(15));
    close(out[0]);
    try {
        // stoi stops at the newline, so "40123\n" gives 40123; an empty or non-numeric line throws
        // and counts as a failed start.
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        // The destructor does not run when a constructor throws, so the child is killed and reaped
        // here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("smtp sink did not start: " + read_file(log_path));
    }
}

SmtpServer::~SmtpServer() {
    // kill() with 0 or -1 would signal many processes, not one child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // 200 tries 10 ms apart give the child about 2 seconds to stop by itself before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) return;
        usleep(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
}

std::vector<Record> SmtpServer::messages() const {
    std::vector<Record> out;
    std::istringstream lines(read_file(dir_.path() / "messages.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) out.push_back(Record::parse(line));
    }
    return out;
}

int SmtpServer::connections() const {
    const std::string text = read_file(dir_.path() / "connections.jsonl");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string SmtpServer::log() const { return read_file(dir_.path() / "stderr.log"); }

const Record* find_part(const Record& tree, const std::string& content_type) {
    if (tree.value("content_type", "") == content_type) return &tree;
    if (const auto it = tree.find("parts"); it != tree.end()) {
        for (const Record& part : *it) {
            if (const Record* found = find_part(part, content_type)) return found;
        }
    }
    return nullptr;
}

}  // namespace quilvane::testing
