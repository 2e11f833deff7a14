#pragma once
// Throwaway TLS material for loopback peers: a trusted CA with leaves for
// "localhost" and another name, and a second CA that nobody trusts. The PEM
// files live in a temporary folder made once per process and removed at exit.
#include <string>

namespace quilvane::testing {

struct TestCertificates {
    std::string ca_cert;                        // the CA that tests hand to their clients
    std::string localhost_cert, localhost_key;  // DNS localhost, IP 127.0.0.1 and ::1
    std::string other_cert, other_key;          // DNS other.invalid only
    std::string untrusted_ca_cert;              // a CA no client is given
    std::string untrusted_cert, untrusted_key;  // localhost leaf signed by the untrusted CA
};

// Thread-safe; built on first use. Throws std::runtime_error when OpenSSL fails.
const TestCertificates& test_certificates();

}  // namespace quilvane::testing
