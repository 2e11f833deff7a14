/*
 * Looks for a newer release in a manifest, downloads its installer with resume and retry, checks
 * size and SHA-256, and starts the handover on Windows. The UpdateInfo that check() returns is
 * what download() takes; download() runs attempt() repeatedly, and each request streams its answer
 * into a sink that writes the partial file. Progress between attempts and between runs lives on
 * disk, as the partial file and a record naming its release. The exception type steers the loop: a
 * cancel keeps both files, an UpdateError deletes them, and another exception leads to a retry.
 */
#include "app/desktop_updater/desktop_update_service.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/common/capped_body.hpp"
#include "app/common/digest.hpp"
#include "app/common/peer_json.hpp"
#include "app/common/record.hpp"
#include "app/platform/app_data.hpp"
#include "app/release/release_identity.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quilvane::desktop_updater {
namespace fs = std::filesystem;
namespace {

constexpr const char* CHECK_FAILED = "Could not check for updates.";
constexpr const char* TOO_LARGE = "The update information is too large.";
constexpr const char* BAD_RANGE = "The update server returned an invalid download range.";
constexpr const char* SIZE_MISMATCH = "The downloaded update size does not match the release.";
constexpr const char* LARGER = "The downloaded update is larger than expected.";
constexpr const char* SECURITY = "The downloaded update failed its security check.";
constexpr const char* INTERRUPTED =
    "The connection was interrupted. The partial download was saved for retry.";
constexpr const char* CANCELLED = "The update download was cancelled.";

// Shared by the manifest and installer requests; attempt() appends Range when it resumes. no-cache
// makes caches revalidate, so an old manifest is not served as current.
UpdateHeaders request_headers() {
    return {{"Accept", "application/json, application/octet-stream;q=0.9"},
            {"Cache-Control", "no-cache"},
            {"User-Agent", "Quilvane-Desktop-Updater/2"}};
}

std::string lower_ascii(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative char
    // values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only the header's key is lowered, so name must be passed in lower case. The first match is
// returned as a pointer into headers, or null when there is none.
const std::string* find_header(const UpdateHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (lower_ascii(key) == name) return &value;
    return nullptr;
}

void require_success(int status) {
    if (status < 200 || status > 299)
        throw UpdateTransferError("The server answered HTTP " + std::to_string(status) + ".");
}

// A missing file is no error here, and failures are swallowed so that cleanup inside a catch block
// does not replace the exception being handled.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A missing, unreadable or non-regular file counts as 0, which attempt() reads as starting from
// the first byte.
std::int64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return 0;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// The file's SHA-256 in lower-case hex, read in download-sized chunks; nothing
// when it cannot be read.
std::optional<std::string> file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<char> chunk(DOWNLOAD_CHUNK_BYTES);
    // The last read usually comes up short and sets the fail flag, yet gcount still tells how many
    // bytes arrived, so they are hashed before the loop ends.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() > 0)
            EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets eof and fail but not bad; bad means a read error, and a digest of half
    // a file must not be returned.
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

bool matches(const fs::path& path, const UpdateInfo& info) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    // The size comparison is cheap and spares hashing a file that cannot match. The digest
    // comparison is case-sensitive, so info.sha256 has to be in lower case.
    if (size_or_zero(path) != info.size_bytes) return false;
    return file_sha256(path) == info.sha256;
}

// Names the release that the partial bytes belong to. download() compares the whole object, so a
// change in one field, or in this layout, makes it discard the partial file and begin again.
Json resume_record(const UpdateInfo& info) {
    return Json{{"schema_version", 1},
                {"version_code", info.version_code},
                {"installer_url", info.installer_url},
                {"size_bytes", info.size_bytes},
                {"sha256", info.sha256}};
}

std::optional<Json> read_record(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A record that cannot be opened gives nothing, which download() treats like the record of
    // another release.
    if (!in) return std::nullopt;
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    return parse_peer_json(content);
}

void write_record(const fs::path& path, const UpdateInfo& info) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << resume_record(info).dump();  // nlohmann::json keeps its keys sorted
    if (!out) throw UpdateTransferError("The resume record could not be written.");
}

// One answer written into the partial file in chunks of DOWNLOAD_CHUNK_BYTES:
// each chunk is counted, checked against the release size, written and
// reported, and the caller may cancel at any time while it runs.
class PartialFileSink final : public UpdateSink {
  public:
    // info and both callbacks are kept as references and must outlive the sink. received is the
    // number of bytes already in the partial file.
    PartialFileSink(const fs::path& partial, const UpdateInfo& info, std::int64_t received,
                    const ProgressCallback& on_progress, const CancelCheck& is_cancelled)
        : partial_(partial),
          info_(info),
          received_(received),
          on_progress_(on_progress),
          is_cancelled_(is_cancelled) {}
    // Closes the file when an exception skipped close(), which otherwise has already set the
    // pointer to null.
    ~PartialFileSink() override {
        if (file_) std::fclose(file_);
    }

    // The answer is checked before the file is opened. With 1000 of 5000 bytes held, a 206 must
    // start at "bytes 1000-" and any Content-Length must be 4000; a 200 resets the count to 0, so
    // the length must be 5000.
    void head(int status, const UpdateHeaders& headers) override {
        require_success(status);
        if (received_ > 0 && status != 206) {
            received_ = 0;  // the whole file comes again
            remove_quietly(partial_);
        }
        if (status == 206) {
            const std::string* range = find_header(headers, "content-range");
            // The closing dash is part of the match: without it an offset of 100 would also accept
            // a range starting at 1000.
            if (!range || !range->starts_with("bytes " + std::to_string(received_) + "-"))
                throw UpdateError(BAD_RANGE);
        }
        // An answer without this header is accepted; flush() and the final count in attempt() then
        // enforce the size.
        if (const std::string* length = find_header(headers, "content-length")) {
            if (*length != std::to_string(info_.size_bytes - received_))
                throw UpdateError(SIZE_MISMATCH);
        }
        // A 206 continues after the held bytes, so it appends; another success status carries the
        // file from its start, so it truncates.
        file_ = std::fopen(partial_.c_str(), status == 206 ? "ab" : "wb");
        if (!file_) throw UpdateTransferError("The partial download could not be opened.");
        check_cancelled();
        buffer_.reserve(DOWNLOAD_CHUNK_BYTES);
    }

    // A cancel is seen between chunks too, so a slow or silent server cannot
    // hold it until a chunk is full or the idle timeout ends the request.
    void poll() override { check_cancelled(); }

    void body(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Takes only what completes the current chunk. If the buffer is 10 bytes short and 25
            // arrive, 10 fill and flush it and 15 begin the next one.
            const std::size_t take = std::min(bytes.size(), DOWNLOAD_CHUNK_BYTES - buffer_.size());
            buffer_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (buffer_.size() == DOWNLOAD_CHUNK_BYTES) {
                flush();
                // Checked after the flush, so a cancel at this point leaves the finished chunk
                // written and counted.
                check_cancelled();
            }
        }
    }

    // Writes what is buffered: the end of the answer, or what arrived before it broke.
    void flush() {
        if (buffer_.empty()) return;
        received_ += static_cast<std::int64_t>(buffer_.size());
        // The count is tested before the write, so bytes beyond the release size do not reach the
        // file.
        if (received_ > info_.size_bytes) throw UpdateError(LARGER);
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw UpdateTransferError("The partial download could not be written.");
        buffer_.clear();
        if (on_progress_) on_progress_(received_, info_.size_bytes);
    }

    void close() {
        if (!file_) return;
        // fclose writes out what stdio still buffers, so a full disk may show only here. The
        // pointer is cleared before the throw, because the destructor must not close the file a
        // second time.
        const bool failed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (failed) throw UpdateTransferError("The partial download could not be written.");
    }

    // True from the moment head() has accepted an answer and opened the file until close().
    // attempt() uses it to tell whether there is anything to flush.
    bool opened() const { return file_ != nullptr; }
    std::int64_t received() const { return received_; }

  private:
    // An empty callback means the download cannot be cancelled.
    void check_cancelled() const {
        if (is_cancelled_ && is_cancelled_()) throw DownloadCancelled(CANCELLED);
    }

    fs::path partial_;
    const UpdateInfo& info_;
    std::int64_t received_;
    const ProgressCallback& on_progress_;
    const CancelCheck& is_cancelled_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
};

class ManifestSink final : public UpdateSink {
  public:
    void head(int status, const UpdateHeaders&) override { require_success(status); }
    void body(std::string_view bytes) override {
        // Adds the bytes as one block of a body capped at MANIFEST_MAX_BYTES; a result of 0 is
        // taken as the cap being passed.
        if (append_capped(const_cast<char*>(bytes.data()), 1, bytes.size(), &body_) == 0)
            throw UpdateError(TOO_LARGE);
    }
    const std::string& text() const { return body_.text; }

  private:
    CappedBody body_{.limit = MANIFEST_MAX_BYTES};
};

}  // namespace

// Timeout and attempts are raised to at least 1: with 0 attempts the loop in download() would
// never run and would report an interruption without a request.
DesktopUpdateService::DesktopUpdateService(std::string_view manifest_url,
                                           std::int64_t current_version_code,
                                           UpdateServiceOptions options)
    : current_version_code_(current_version_code),
      timeout_seconds_(std::max(1, options.timeout_seconds)),
      download_attempts_(std::max(1, options.download_attempts)),
      sleeper_(std::move(options.sleeper)) {
    if (options.allowed_hosts) {
        // Host names ignore case, so they are stored in one form. The set must be filled before
        // the manifest URL is validated against it below.
        for (const std::string& host : *options.allowed_hosts)
            allowed_hosts_.insert(lower_ascii(host));
    } else {
        allowed_hosts_.insert(std::string(release::RELEASE_HOST));
    }
    manifest_url_ = validated_https_url(manifest_url, allowed_hosts_, "/downloads/");
    updates_dir_ = options.updates_dir ? *options.updates_dir
                                       : platform::quilvane_app_data_folder() / "updates";
    opener_ = options.opener ? std::move(options.opener) : std::make_shared<CurlUpdateOpener>();
    // A negative delay becomes 0, which download() treats as retrying without a pause.
    for (double delay : options.retry_delays) retry_delays_.push_back(std::max(0.0, delay));
    if (!sleeper_) {
        sleeper_ = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
    }
}

// Installer, partial file and record share one folder, so the final rename stays on one file
// system. Their names carry just the version, so a changed build of the same version is noticed
// through the record and digest.
fs::path DesktopUpdateService::installer_path(const UpdateInfo& info) const {
    return updates_dir_ / ("Quilvane-Setup-" + info.version + ".exe");
}
fs::path DesktopUpdateService::partial_path(const UpdateInfo& info) const {
    return updates_dir_ / ("Quilvane-Setup-" + info.version + ".exe.part");
}
fs::path DesktopUpdateService::record_path(const UpdateInfo& info) const {
    return updates_dir_ / ("Quilvane-Setup-" + info.version + ".exe.part.json");
}

std::optional<UpdateInfo> DesktopUpdateService::check() const {
    ManifestSink sink;
    try {
        // The manifest is small: the whole request gets the timeout, so a
        // server that trickles bytes cannot hold the check open.
        opener_->get(manifest_url_, request_headers(),
                     {.idle_seconds = timeout_seconds_, .total_seconds = timeout_seconds_}, sink);
    } catch (const UpdateError&) {
        // Keeps a specific message such as the one for a manifest that is too large; other
        // exceptions are replaced by the general text below.
        throw;
    } catch (const std::exception&) {
        throw UpdateError(CHECK_FAILED);
    }
    UpdateInfo info = parse_update_manifest(sink.text(), allowed_hosts_);
    // An equal code counts as up to date and a lower one is not offered: with 7 installed, a
    // manifest of 7 or 6 gives nothing and 8 is returned.
    if (info.version_code <= current_version_code_) return std::nullopt;
    return info;
}

fs::path DesktopUpdateService::download(const UpdateInfo& info, const ProgressCallback& on_progress,
                                        const CancelCheck& is_cancelled) const {
    // The caller supplies info, so it is checked here even if it came from check().
    require_valid_release(info, allowed_hosts_);
    fs::create_directories(updates_dir_);
    const fs::path installer = installer_path(info);
    const fs::path partial = partial_path(info);
    const fs::path record = record_path(info);

    // An installer finished by an earlier run is hashed again and, if it matches, returned without
    // a request.
    if (matches(installer, info)) {
        if (on_progress) on_progress(info.size_bytes, info.size_bytes);
        return installer;
    }
    remove_quietly(installer);

    std::optional<Json> stored = read_record(record);
    // A missing record also compares unequal, so partial bytes of unknown origin are dropped. A
    // partial file of exactly the release size is kept, and attempt() goes straight to verifying
    // it.
    if (stored != resume_record(info) || size_or_zero(partial) > info.size_bytes) {
        remove_quietly(partial);
        remove_quietly(record);
        stored.reset();
    }
    // Written before the first byte arrives, so that even a process that is killed leaves a
    // partial file the next run can recognise.
    if (!stored) write_record(record, info);

    for (int attempt_index = 0; attempt_index < download_attempts_; ++attempt_index) {
        try {
            // Each attempt reads the partial file's size again, so a retry continues from what the
            // previous one saved.
            return attempt(info, on_progress, is_cancelled);
        } catch (const DownloadCancelled&) {
            // Caught ahead of UpdateError so that a cancel leaves the partial file and record for
            // a later resume.
            throw;
        } catch (const UpdateError&) {
            remove_quietly(partial);
            remove_quietly(record);
            throw;
        } catch (const std::exception&) {
            // Leaves before sleeping, since no attempt follows the last one.
            if (attempt_index + 1 == download_attempts_) break;
            if (retry_delays_.empty()) continue;
            const double delay =
                retry_delays_[std::min<std::size_t>(attempt_index, retry_delays_.size() - 1)];
            if (delay > 0) sleeper_(delay);
        }
    }
    throw UpdateError(INTERRUPTED);
}

fs::path DesktopUpdateService::attempt(const UpdateInfo& info, const ProgressCallback& on_progress,
                                       const CancelCheck& is_cancelled) const {
    if (is_cancelled && is_cancelled()) throw DownloadCancelled(CANCELLED);
    const fs::path partial = partial_path(info);
    const std::int64_t held = size_or_zero(partial);
    // Lets the progress display start at the resumed position instead of at zero.
    if (held > 0 && on_progress) on_progress(held, info.size_bytes);

    // A partial file that already holds every byte (stopped before the rename)
    // needs no request: asking for a range past its end could never succeed.
    if (held != info.size_bytes) {
        UpdateHeaders headers = request_headers();
        // Offsets count from 0, so with 1000 bytes held "bytes=1000-" asks for the first byte not
        // yet stored.
        if (held > 0) headers.emplace_back("Range", "bytes=" + std::to_string(held) + "-");
        PartialFileSink sink(partial, info, held, on_progress, is_cancelled);
        try {
            // Only idle time is limited here, unlike in check(), so a large download may take as
            // long as it needs while bytes keep coming.
            opener_->get(info.installer_url, headers, {.idle_seconds = timeout_seconds_}, sink);
        } catch (const UpdateError&) {
            // Nothing is flushed, because download() deletes the partial file after this error.
            throw;
        } catch (const std::exception&) {
            // Keep what arrived before the break, so the next attempt resumes after it.
            if (sink.opened()) {
                sink.flush();
                sink.close();
            }
            throw;
        }
        if (!sink.opened()) throw UpdateTransferError("The server sent no answer.");
        sink.flush();
        // Must come before the verification, which reads the file by its path and would miss bytes
        // still in stdio's buffer.
        sink.close();
        if (sink.received() != info.size_bytes)
            throw UpdateTransferError("The download ended early.");
    }

    // Hashes the whole file, including bytes from earlier attempts. On a mismatch both files go,
    // so the next download starts from zero instead of resuming bad data.
    if (!matches(partial, info)) {
        remove_quietly(partial);
        remove_quietly(record_path(info));
        throw UpdateError(SECURITY);
    }
    const fs::path installer = installer_path(info);
    std::error_code error;
    // The installer name is given only after the check has passed. The record is removed last: if
    // the rename fails, the complete partial file can still be recognised and renamed later
    // without a request.
    fs::rename(partial, installer, error);
    if (error) throw UpdateTransferError("The installer could not be put in place.");
    remove_quietly(record_path(info));
    return installer;
}

void DesktopUpdateService::launch_installer_and_restart(const fs::path& installer_path,
                                                        std::optional<fs::path> executable_path,
                                                        std::optional<std::int64_t> parent_pid,
                                                        const ProcessStarter& popen) const {
#ifdef _WIN32
    if (!executable_path) {
        // Windows paths can reach 32767 characters plus the terminator, so this size avoids
        // truncation; the resize then cuts the unused tail.
        std::wstring buffer(32768, L'\0');
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        buffer.resize(length);
        executable_path = fs::path(buffer);
    }
    if (!parent_pid) parent_pid = static_cast<std::int64_t>(GetCurrentProcessId());
    std::error_code ignored;
    // The folder is made absolute so that it does not depend on the working directory of the
    // process that uses it.
    start_handover(installer_path, *executable_path, *parent_pid,
                   fs::absolute(updates_dir_, ignored), popen);
#else
    (void)installer_path;
    (void)executable_path;
    (void)parent_pid;
    (void)popen;
    throw UpdateError("Automatic installation is available on Windows only.");
#endif
}

// Reports a failed installation by the presence of a marker file. Deleting it makes the next call
// return false, though a marker that cannot be deleted is reported again.
bool DesktopUpdateService::consume_install_failure() const {
    const fs::path marker = updates_dir_ / INSTALL_FAILED_MARKER_NAME;
    std::error_code error;
    if (!fs::is_regular_file(marker, error)) return false;
    remove_quietly(marker);
    return true;
}

}  // namespace quilvane::desktop_updater
