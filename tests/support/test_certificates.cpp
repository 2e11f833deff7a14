/*
 * Generates P-256 keys and X.509 certificates with OpenSSL and keeps them as PEM files for the
 * life of the process. The first call of test_certificates() runs build(), and later calls get the
 * same paths. Within build() a CA has to exist before its leaves, since make_cert() takes the
 * issuer's name, key identifier and signing key from it. The OpenSSL objects are freed when
 * build() ends; only the files remain, until an exit handler removes their folder.
 */
#include "tests/support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace quilvane::testing {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject given here are what the values "keyid" and "hash" are worked out
    // from.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here must still be freed; -1 appends it at
    // the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA when issuer is null (self-signed), else a server leaf for `san`.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               const char* san, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour ago, so a slightly slow clock still accepts the certificate, and
    // ends 7 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A CA is its own signer, so its subject must be filled in before it is copied as the issuer
    // name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The hash is taken from the public key set above. Leaves signed by this CA need it, as
        // their "keyid" extension copies it.
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against these names; the common name alone would not do for a
        // modern TLS client.
        add_extension(cert.get(), signer, NID_subject_alt_name, san);
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields above. X509_sign returns the
    // signature's length, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes the certificate if there is one, else the key, unencrypted. The file is closed before the
// result is checked, so a failure does not leak it.
std::string write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    check(file != nullptr, "opening a PEM file");
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(file);
    check(ok, "writing a PEM file");
    return path.string();
}

std::filesystem::path temporary_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilvane-tls-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards pattern holds the real folder name.
    check(mkdtemp(pattern.data()) != nullptr, "making the folder");
    return pattern;
}

TestCertificates build() {
    static const std::filesystem::path folder = temporary_folder();
    // atexit takes a plain function, so the lambda cannot capture; it reaches folder because that
    // is static. As folder was constructed before this registration, the handler runs before it is
    // destroyed.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    // The last entry is the prefix "IP:" followed by the address "::1".
    const char* localhost_san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    TestCertificates out;

    Key ca_key = new_key();
    Cert ca = make_cert(ca_key.get(), "Quilvane Test CA", nullptr, nullptr, nullptr, 1);
    out.ca_cert = write_pem(folder / "ca.pem", ca.get(), nullptr);

    Key leaf_key = new_key();
    Cert leaf = make_cert(leaf_key.get(), "localhost", ca.get(), ca_key.get(), localhost_san, 2);
    out.localhost_cert = write_pem(folder / "localhost.pem", leaf.get(), nullptr);
    out.localhost_key = write_pem(folder / "localhost-key.pem", nullptr, leaf_key.get());

    // This leaf comes from the trusted CA, so a client connecting to localhost can fault only its
    // host name.
    Key other_key = new_key();
    Cert other =
        make_cert(other_key.get(), "other.invalid", ca.get(), ca_key.get(), "DNS:other.invalid", 3);
    out.other_cert = write_pem(folder / "other.pem", other.get(), nullptr);
    out.other_key = write_pem(folder / "other-key.pem", nullptr, other_key.get());

    Key rogue_ca_key = new_key();
    Cert rogue_ca =
        make_cert(rogue_ca_key.get(), "Untrusted Test CA", nullptr, nullptr, nullptr, 4);
    out.untrusted_ca_cert = write_pem(folder / "untrusted-ca.pem", rogue_ca.get(), nullptr);
    // Same names as the good localhost leaf, so only the chain check can tell them apart.
    Key rogue_key = new_key();
    Cert rogue = make_cert(rogue_key.get(), "localhost", rogue_ca.get(), rogue_ca_key.get(),
                           localhost_san, 5);
    out.untrusted_cert = write_pem(folder / "untrusted.pem", rogue.get(), nullptr);
    out.untrusted_key = write_pem(folder / "untrusted-key.pem", nullptr, rogue_key.get());
    return out;
}

}  // namespace

const TestCertificates& test_certificates() {
    // The language lets one thread run build() while others wait. If it throws, the next call
    // tries again.
    static const TestCertificates certificates = build();
    return certificates;
}

}  // namespace quilvane::testing
