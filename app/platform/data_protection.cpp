/*
 * Encrypts and authenticates small blobs with AES-256-GCM under a random key kept in a file that
 * only the current user may access. protect loads the key, creating folder and file on first use,
 * and writes header, nonce, cipher text and tag into one string. unprotect checks that layout,
 * loads the existing key and returns the plain text only once the tag has matched. The key is read
 * anew for each call, and the same entropy must be given to both calls.
 */
#include "app/platform/data_protection.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <system_error>

#include "app/common/digest.hpp"
#include "app/platform/app_data.hpp"
#include "app/platform/unique_fd.hpp"

namespace quilvane::platform {
namespace {

constexpr std::string_view MAGIC = "QVDP";
constexpr char FORMAT_VERSION = 1;
// Four magic bytes plus the version byte. A 10-byte text therefore seals to 5 + 12 + 10 + 16 = 43
// bytes: nonce at 5, cipher text at 17, tag at 27.
constexpr std::size_t HEADER_SIZE = 5;
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;
constexpr const char* KEY_FILE = "user.key";

constexpr const char* KEY_UNAVAILABLE = "The data-protection key is not available.";
constexpr const char* KEY_UNSAFE =
    "The data-protection key store is not private to this user; it was left untouched.";
constexpr const char* REFUSED = "The protected data could not be opened.";

// Holds the key only as long as one call needs it.
struct Key {
    unsigned char bytes[KEY_SIZE];
    // Runs on exceptions too; OPENSSL_cleanse is used because a plain memset on a dying object may
    // be optimised away.
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

bool private_to_user(const struct stat& st) {
    // Any permission bit for group or others fails the test: 0600 passes, while 0640 leaves 040
    // and is refused.
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The folder must be a real directory of ours, closed to group and others.
void check_folder(const std::filesystem::path& folder, bool create) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
    // test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) throw DataProtectionError(KEY_UNAVAILABLE);
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) throw DataProtectionError(KEY_UNAVAILABLE);
        // EEXIST means another process made the folder in between; the second lstat then examines
        // whatever is there.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw DataProtectionError(KEY_UNAVAILABLE);
        }
        if (::lstat(folder.c_str(), &st) != 0) throw DataProtectionError(KEY_UNAVAILABLE);
    }
    if (!S_ISDIR(st.st_mode) || !private_to_user(st)) throw DataProtectionError(KEY_UNSAFE);
}

void write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // write may accept only part of the data, so the loop moves on by what was taken and
        // repeats after a signal.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw DataProtectionError(KEY_UNAVAILABLE);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Publishes a new random key with link(2), which never replaces an existing
// file: of two processes creating it at once, both end up reading the winner's.
void create_key(const std::filesystem::path& folder) {
    Key key;
    unsigned char suffix[8];
    if (RAND_bytes(key.bytes, KEY_SIZE) != 1 || RAND_bytes(suffix, sizeof suffix) != 1) {
        throw DataProtectionError("No random data was available for the data-protection key.");
    }
    // The temporary file lies in the key's own folder because a hard link cannot cross file
    // systems. Its 8 random bytes, 16 hex digits, keep concurrent creators apart.
    const std::filesystem::path temporary =
        folder /
        (std::string(KEY_FILE) + "." +
         to_hex(std::string_view(reinterpret_cast<const char*>(suffix), sizeof suffix)) + ".tmp");
    {
        UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) throw DataProtectionError(KEY_UNAVAILABLE);
        try {
            // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
            if (::fchmod(fd.get(), 0600) != 0) throw DataProtectionError(KEY_UNAVAILABLE);
            write_all(fd.get(), key.bytes, KEY_SIZE);
            // The bytes are flushed before the link is made, so the final name should not appear
            // after a crash with an incomplete key.
            if (::fsync(fd.get()) != 0) throw DataProtectionError(KEY_UNAVAILABLE);
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
    }
    const int linked = ::link(temporary.c_str(), (folder / KEY_FILE).c_str());
    // Saved at once, since the unlink below may overwrite errno.
    const int link_error = errno;
    ::unlink(temporary.c_str());
    // EEXIST is no failure: another process published first, and read_key then opens that key
    // instead of this one.
    if (linked != 0 && link_error != EEXIST) throw DataProtectionError(KEY_UNAVAILABLE);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushes the new directory entry; the result is ignored, so a failure here does not stop the
    // call.
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Reads the key, refusing a file that anyone else could have read or planted.
void read_key(const std::filesystem::path& folder, bool create, Key& key) {
    check_folder(folder, create);
    const std::filesystem::path path = folder / KEY_FILE;
    const auto open_key = [&] {
        // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, and O_NONBLOCK keeps it from
        // hanging on a FIFO, which the S_ISREG test then refuses.
        return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    };
    int raw = open_key();
    if (raw < 0 && errno == ENOENT && create) {
        create_key(folder);
        raw = open_key();
    }
    UniqueFd fd(raw);
    if (fd.get() < 0) {
        throw DataProtectionError(errno == ELOOP ? KEY_UNSAFE : KEY_UNAVAILABLE);
    }
    struct stat st {};
    // Examines the opened descriptor, not the path, so the file checked is the very file read
    // below.
    if (::fstat(fd.get(), &st) != 0) throw DataProtectionError(KEY_UNAVAILABLE);
    if (!S_ISREG(st.st_mode) || !private_to_user(st)) throw DataProtectionError(KEY_UNSAFE);
    if (st.st_size != static_cast<off_t>(KEY_SIZE)) {
        throw DataProtectionError("The data-protection key is damaged; it was left untouched.");
    }
    std::size_t got = 0;
    while (got < KEY_SIZE) {
        const ssize_t n = ::read(fd.get(), key.bytes + got, KEY_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before 32 bytes, which can happen if it shrank after the size
        // check.
        if (n <= 0) throw DataProtectionError(KEY_UNAVAILABLE);
        got += static_cast<std::size_t>(n);
    }
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw DataProtectionError("The data-protection cipher is not available.");
    return context;
}

const unsigned char* bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The header and the entropy are authenticated, never encrypted.
bool add_associated_data(EVP_CIPHER_CTX* context, std::string_view header,
                         std::string_view entropy) {
    int ignored = 0;
    // A null output pointer tells the cipher that the input is associated data. Both directions
    // must feed header and then entropy, before any text, or the tags will differ.
    if (EVP_CipherUpdate(context, nullptr, &ignored, bytes(header),
                         static_cast<int>(header.size())) != 1) {
        return false;
    }
    return entropy.empty() || EVP_CipherUpdate(context, nullptr, &ignored, bytes(entropy),
                                               static_cast<int>(entropy.size())) == 1;
}

void check_size(std::string_view data, std::string_view entropy) {
    // The EVP calls take int lengths; this limit keeps the casts in range.
    if (data.size() > INT_MAX / 2 || entropy.size() > INT_MAX / 2) {
        throw DataProtectionError("The data is too large to protect.");
    }
}

}  // namespace

std::filesystem::path default_key_folder() { return quilvane_app_data_folder() / "protection"; }

DataProtector::DataProtector() : DataProtector(default_key_folder()) {}

// Only stores the path; the folder is first looked at when protect or unprotect is called.
DataProtector::DataProtector(std::filesystem::path key_folder) : folder_(std::move(key_folder)) {}

std::string DataProtector::protect(std::string_view plain, std::string_view entropy) const {
    check_size(plain, entropy);
    Key key;
    read_key(folder_, true, key);

    // Sized in full at the start, so the nonce and cipher text pointers into it stay valid.
    std::string out(HEADER_SIZE + NONCE_SIZE + plain.size() + TAG_SIZE, '\0');
    out.replace(0, MAGIC.size(), MAGIC);
    out[MAGIC.size()] = FORMAT_VERSION;
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + HEADER_SIZE);
    // GCM must not reuse a nonce under one key, so each call draws a new one; protecting the same
    // text twice gives different results.
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) {
        throw DataProtectionError("No random data was available for the nonce.");
    }
    const std::string_view header(out.data(), HEADER_SIZE);
    auto* cipher_text = nonce + NONCE_SIZE;

    CipherContext context = new_context();
    int written = 0;
    int final_written = 0;
    // The chain stops at the first failing step. GCM adds no padding, so the cipher text is as
    // long as the plain text, and the tag can be fetched only after the final step.
    const bool sealed =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
        add_associated_data(context.get(), header, entropy) &&
        EVP_EncryptUpdate(context.get(), cipher_text, &written, bytes(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher_text + written, &final_written) == 1 &&
        static_cast<std::size_t>(written + final_written) == plain.size() &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE,
                            cipher_text + plain.size()) == 1;
    if (!sealed) {
        OPENSSL_cleanse(out.data(), out.size());
        throw DataProtectionError("The data could not be protected.");
    }
    return out;
}

std::string DataProtector::unprotect(std::string_view sealed, std::string_view entropy) const {
    check_size(sealed, entropy);
    // The minimum is 5 + 12 + 16 = 33 bytes, the sealed form of an empty text. Passing it also
    // keeps the size subtraction below from wrapping.
    if (sealed.size() < HEADER_SIZE + NONCE_SIZE + TAG_SIZE ||
        sealed.substr(0, MAGIC.size()) != MAGIC) {
        throw DataProtectionError(REFUSED);
    }
    if (sealed[MAGIC.size()] != FORMAT_VERSION) {
        throw DataProtectionError("The protected data has a format this program does not read.");
    }
    Key key;
    // A missing key is never created here, because a new one could not open data sealed earlier.
    read_key(folder_, false, key);

    const std::string_view header = sealed.substr(0, HEADER_SIZE);
    const auto* nonce = bytes(sealed.substr(HEADER_SIZE, NONCE_SIZE));
    const std::string_view cipher_text = sealed.substr(
        HEADER_SIZE + NONCE_SIZE, sealed.size() - HEADER_SIZE - NONCE_SIZE - TAG_SIZE);
    // Copied because the control call takes a non-const pointer.
    std::string tag(sealed.substr(sealed.size() - TAG_SIZE));

    std::string plain(cipher_text.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext context = new_context();
    int written = 0;
    int final_written = 0;
    // The tag must be set before the final step, which compares it and fails if key, nonce,
    // header, entropy or cipher text differ from those used for sealing.
    const bool opened =
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
        add_associated_data(context.get(), header, entropy) &&
        EVP_DecryptUpdate(context.get(), out, &written, bytes(cipher_text),
                          static_cast<int>(cipher_text.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + written, &final_written) == 1;
    if (!opened) {
        // The buffer may already hold decrypted but unverified text, so it is wiped and not
        // returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        throw DataProtectionError(REFUSED);
    }
    return plain;
}

}  // namespace quilvane::platform
