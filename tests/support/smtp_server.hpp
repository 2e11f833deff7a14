#pragma once
// A real SMTP server (aiosmtpd, tests/support/smtp_sink.py under /usr/bin/python3)
// on a free loopback port for the life of the object: plain, STARTTLS or implicit
// TLS, optionally requiring AUTH with one user. What it received is read back as
// parsed by Python's e-mail package, an independent MIME reader.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "tests/support/database_fixture.hpp"

namespace quilvane::testing {

enum class SmtpMode { Plain, StartTls, ImplicitTls };

struct SmtpServerOptions {
    SmtpMode mode = SmtpMode::Plain;
    // Server certificate and key (PEM paths); default the throwaway localhost leaf.
    std::optional<std::string> cert{}, key{};
    // When set, every MAIL needs AUTH with exactly this user and password.
    std::optional<std::string> user{}, password{};
    // RCPT for this address is refused with 550.
    std::optional<std::string> reject_recipient{};
};

class SmtpServer {
  public:
    // Starts the server and waits until it listens; throws std::runtime_error
    // when it does not come up within 15 seconds.
    explicit SmtpServer(SmtpServerOptions options = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const noexcept { return port_; }

    // One record per accepted message, in arrival order: {mail_from, rcpt_tos,
    // login, tls, headers {name: value}, raw_base64, tree}, where tree is
    // {content_type, content_id, disposition, filename, charset,
    // transfer_encoding, and parts | text | data_base64}.
    std::vector<Record> messages() const;
    // TCP connections accepted so far.
    int connections() const;
    // What the server wrote to stderr.
    std::string log() const;

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The first part of `tree` (depth first, itself included) of this content type; null when none.
const Record* find_part(const Record& tree, const std::string& content_type);

}  // namespace quilvane::testing
