/*
 * Runs DesktopUpdateService against local TLS servers and checks what it asks for, what it leaves
 * on disk and which error it raises. One fixture serves a generated installer, builds services
 * that write to a directory of the test's own, and collects progress reports and retry waits.
 * Download tests disturb the route with cuts, stalls, redirects or wrong ranges, then look at the
 * part file, its record and the Range header of the next request. Manifest tests reuse the fixture
 * for the version, size, nesting and time limits. Request logs and progress lists grow through a
 * whole test, so later checks either clear them or index past earlier entries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/common/digest.hpp"
#include "app/common/record.hpp"
#include "app/desktop_updater/desktop_update_service.hpp"
#include "tests/support/raw_tls_server.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/update_server.hpp"

namespace quilvane::desktop_updater {
namespace {
namespace fs = std::filesystem;
using testing::RawTlsServer;
using testing::UpdateServer;
using namespace std::chrono_literals;

constexpr const char* INSTALLER_PATH = "/downloads/Quilvane-Setup-2.0.0.exe";
constexpr const char* MANIFEST_PATH = "/downloads/latest.json";
const std::string INTERRUPTED =
    "The connection was interrupted. The partial download was saved for retry.";

// The bytes repeat with a period of 251, since 31 shares no factor with it; without salt, byte 9
// is 279 % 251 = 28. The chunk and cut sizes used below (1000, 5000, 262144, 300000) are not
// multiples of 251, so a piece repeated or skipped at one of them changes the file.
std::string installer_bytes(std::size_t size, char salt = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + salt) % 251);
    return bytes;
}

// A path that cannot be opened gives an empty string rather than an error, so comparing the result
// with bytes_ also catches a file that was never written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file but does not create its directory, so callers make that first. The
// temporary stream closes at the end of the statement, which flushes the bytes before the updater
// reads them.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// GoogleTest builds a new object for each test, so routes, request log and lists start fresh. A
// service from service() keeps `this` in its sleeper and must not outlive the fixture; the tests
// hold it as a local.
class UpdateDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keep parallel runs apart. The directory is wiped but not
        // created, so a first download has to create it.
        dir_ = fs::temp_directory_path() /
               ("quilvane-updates-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // 614500 bytes make two full chunks of 262144 and a last one of 90212, so full and short
        // chunks are both covered.
        use_installer(installer_bytes(600 * 1024 + 100));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sets bytes_ and the route together. info() takes size and digest from bytes_, so changing
    // one alone would describe a release the server does not serve.
    void use_installer(std::string bytes) {
        bytes_ = std::move(bytes);
        server_.set_route(INSTALLER_PATH, {.content = bytes_});
    }

    UpdateInfo info() const {
        return UpdateInfo{.version = "2.0.0",
                          .version_code = 2000000,
                          .installer_url = UpdateServer::url(INSTALLER_PATH),
                          .size_bytes = static_cast<std::int64_t>(bytes_.size()),
                          .sha256 = sha256_hex(bytes_)};
    }

    // Talks to server_, or to the server that `connect_to` names.
    DesktopUpdateService service(int attempts = 4, int timeout = 5,
                                 std::optional<std::vector<std::string>> connect_to = {}) {
        // 1000007 is the version code a manifest has to exceed before check() offers it.
        // `connect_to` changes where the connection goes while the URL keeps its host name, so
        // allowed_hosts still matches localhost.
        return DesktopUpdateService(
            UpdateServer::url(MANIFEST_PATH), 1000007,
            {.allowed_hosts = std::set<std::string>{"localhost"},
             .updates_dir = dir_,
             .opener = std::make_shared<CurlUpdateOpener>(
                 CurlUpdateOpenerOptions{.ca_file = UpdateServer::ca_file(),
                                         .connect_to = connect_to.value_or(server_.connect_to())}),
             .timeout_seconds = timeout,
             .download_attempts = attempts,
             .sleeper = [this](double seconds) { sleeps_.push_back(seconds); }});
    }

    // An empty result means the download finished. An exception that is not an UpdateError passes
    // through and fails the calling test.
    std::string download_error(const DesktopUpdateService& updater,
                               const CancelCheck& cancel = {}) {
        try {
            updater.download(info(), record_progress(), cancel);
            return "";
        } catch (const UpdateError& error) {
            return error.what();
        }
    }

    ProgressCallback record_progress() {
        return [this](std::int64_t received, std::int64_t total) {
            EXPECT_EQ(total, static_cast<std::int64_t>(bytes_.size()));
            progress_.push_back(received);
        };
    }

    // at() throws when fewer requests arrived than expected, so the test fails instead of reading
    // past the log. An empty string stands for a request without a Range header.
    std::string range_of_request(std::size_t index) const {
        return server_.requests().at(index).range;
    }

    UpdateServer server_;
    fs::path dir_;
    std::string bytes_;
    // Filled by the sleeper in place of real waiting, so retry tests can read the back-off in
    // seconds without spending it.
    std::vector<double> sleeps_;
    // Collects reports from the downloads that were given record_progress(); those run with
    // another callback or none leave no trace here.
    std::vector<std::int64_t> progress_;
};

TEST_F(UpdateDownload, WritesVerifiesAndReportsEveryFullChunk) {
    const DesktopUpdateService updater = service();
    const fs::path path = updater.download(info(), record_progress());
    EXPECT_EQ(path, dir_ / "Quilvane-Setup-2.0.0.exe");
    EXPECT_EQ(read_file(path), bytes_);
    // libcurl hands over 16 KiB pieces; progress follows the 256 KiB chunks.
    EXPECT_EQ(progress_, (std::vector<std::int64_t>{262144, 524288, 614500}));
    EXPECT_FALSE(fs::exists(updater.partial_path(info())));
    EXPECT_FALSE(fs::exists(updater.record_path(info())));
    const UpdateServer::Request request = server_.requests().at(0);
    EXPECT_EQ(request.range, "");
    EXPECT_EQ(request.accept, "application/json, application/octet-stream;q=0.9");
    EXPECT_EQ(request.cache_control, "no-cache");
    EXPECT_EQ(request.user_agent, "Quilvane-Desktop-Updater/2");
}

// The first call passes no callback, so the one entry in progress_ comes from the second: a single
// report of the full size although nothing was transferred.
TEST_F(UpdateDownload, AVerifiedInstallerIsReusedWithoutARequest) {
    const DesktopUpdateService updater = service();
    updater.download(info());
    server_.clear_requests();
    const fs::path path = updater.download(info(), record_progress());
    EXPECT_EQ(read_file(path), bytes_);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(progress_, (std::vector<std::int64_t>{static_cast<std::int64_t>(bytes_.size())}));
}

TEST_F(UpdateDownload, ResumesAfterACutWithARangeRequest) {
    server_.edit_route(INSTALLER_PATH, [](UpdateServer::Route& route) {
        route.cut_after = 300000;
        // With one cut allowed, the second request is served to its end.
        route.cut_times = 1;
    });
    const DesktopUpdateService updater = service();
    EXPECT_EQ(read_file(updater.download(info(), record_progress())), bytes_);
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_EQ(range_of_request(0), "");
    EXPECT_EQ(range_of_request(1), "bytes=300000-");
    EXPECT_EQ(sleeps_, std::vector<double>{1.0});
    // The first attempt reports a full chunk, then the 37856 bytes left over when the connection
    // drops at 300000. The second first reports where it resumes, 300000 again, then 300000 +
    // 262144 = 562144, then the end.
    EXPECT_EQ(progress_, (std::vector<std::int64_t>{262144, 300000, 300000, 562144, 614500}));
}

// The callback raises the flag on the first report, at 262144 bytes, and the updater sees it
// before another chunk is stored, so the part holds exactly one chunk. The record has to survive
// with it, because a part without a record is not resumed.
TEST_F(UpdateDownload, ACancelledDownloadKeepsItsPartAndTheNextOneAppends) {
    const DesktopUpdateService updater = service();
    std::atomic<bool> cancelled{false};
    auto on_progress = [&](std::int64_t, std::int64_t) { cancelled = true; };
    EXPECT_THROW(updater.download(info(), on_progress, [&] { return cancelled.load(); }),
                 DownloadCancelled);
    EXPECT_EQ(read_file(updater.partial_path(info())), bytes_.substr(0, 262144));
    EXPECT_TRUE(fs::exists(updater.record_path(info())));

    EXPECT_EQ(read_file(updater.download(info())), bytes_);
    // Index 1 is the second download: the log was not cleared, so index 0 is the cancelled one.
    EXPECT_EQ(range_of_request(1), "bytes=262144-");
}

TEST_F(UpdateDownload, A200ToARangeRequestStartsAgainFromByteZero) {
    const DesktopUpdateService updater = service();
    std::atomic<bool> cancelled{false};
    EXPECT_THROW(
        updater.download(
            info(), [&](auto, auto) { cancelled = true; }, [&] { return cancelled.load(); }),
        DownloadCancelled);
    server_.edit_route(INSTALLER_PATH,
                       [](UpdateServer::Route& route) { route.ignore_range = true; });
    EXPECT_EQ(read_file(updater.download(info(), record_progress())), bytes_);
    EXPECT_EQ(range_of_request(1), "bytes=262144-");
    EXPECT_EQ(server_.requests().size(), 2u);
    // The first 262144 is the resume offset, reported before the server's answer showed that the
    // range was ignored. The second is the first chunk received again from byte zero. A true
    // resume would have reported that figure once.
    EXPECT_EQ(progress_, (std::vector<std::int64_t>{262144, 262144, 524288, 614500}));
}

// The cancelled download is there to leave a valid record. Without one, the full-size part written
// afterwards would be discarded and fetched again instead of being verified in place.
TEST_F(UpdateDownload, ACompletePartGoesStraightToItsCheck) {
    const DesktopUpdateService updater = service();
    std::atomic<bool> cancelled{false};
    EXPECT_THROW(
        updater.download(
            info(), [&](auto, auto) { cancelled = true; }, [&] { return cancelled.load(); }),
        DownloadCancelled);
    write_file(updater.partial_path(info()), bytes_);  // stopped after the last write
    server_.clear_requests();
    EXPECT_EQ(read_file(updater.download(info())), bytes_);
    EXPECT_TRUE(server_.requests().empty());
}

// The server sends the right bytes and the right size, so the digest alone fails. That is final:
// one request, no retry, nothing left on disk. The later download with the correct digest
// therefore starts without a Range header.
TEST_F(UpdateDownload, AWrongDigestDeletesTheDownload) {
    const DesktopUpdateService updater = service();
    UpdateInfo wrong = info();
    wrong.sha256 = sha256_hex("something else");
    try {
        updater.download(wrong);
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()), "The downloaded update failed its security check.");
    }
    EXPECT_FALSE(fs::exists(updater.partial_path(wrong)));
    EXPECT_FALSE(fs::exists(updater.record_path(wrong)));
    EXPECT_FALSE(fs::exists(updater.installer_path(wrong)));
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(read_file(updater.download(info())), bytes_);
    EXPECT_EQ(range_of_request(1), "");
}

TEST_F(UpdateDownload, StalePartsAreDiscardedBeforeTheFirstRequest) {
    const DesktopUpdateService updater = service();
    const UpdateInfo release = info();
    // Matches the release in all but the version code, 1 instead of 2000000, so that field alone
    // must make the record stale.
    Json other = {{"schema_version", 1},
                  {"version_code", 1},
                  {"installer_url", release.installer_url},
                  {"size_bytes", release.size_bytes},
                  {"sha256", release.sha256}};
    // Restores the right version code and adds one unknown key, so here the extra key is the sole
    // difference.
    Json extra = other;
    extra["version_code"] = release.version_code;
    extra["note"] = "x";
    // An empty `record` means that no record file is written for the case.
    struct Case {
        const char* name;
        std::string part;
        std::optional<std::string> record;
    };
    // The 5000-byte parts are a correct start of the installer, so resuming them would still
    // produce the right file. It is the empty Range header, not the content, that proves the part
    // was dropped.
    const Case cases[] = {{"another release", bytes_.substr(0, 5000), other.dump()},
                          {"record with more keys", bytes_.substr(0, 5000), extra.dump()},
                          {"unreadable record", bytes_.substr(0, 5000), "{"},
                          {"no record", bytes_.substr(0, 5000), std::nullopt},
                          {"larger than the release", bytes_ + "x", std::nullopt}};
    for (const Case& c : cases) {
        // The installer from the previous case must go too, or it would be reused without a
        // request. write_file needs the directory to exist, hence the create that follows.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        server_.clear_requests();
        write_file(updater.partial_path(release), c.part);
        if (c.record) write_file(updater.record_path(release), *c.record);
        EXPECT_EQ(read_file(updater.download(release)), bytes_) << c.name;
        ASSERT_EQ(server_.requests().size(), 1u) << c.name;
        EXPECT_EQ(range_of_request(0), "") << c.name;
    }
}

// No cut_times is set, so each of the four connections is cut. Every attempt keeps 1000 more
// bytes: the requests start at 0, 1000, 2000 and 3000, and the part ends at 4000.
TEST_F(UpdateDownload, FourTransferFailuresWaitAndKeepThePart) {
    server_.edit_route(INSTALLER_PATH, [](UpdateServer::Route& route) { route.cut_after = 1000; });
    const DesktopUpdateService updater = service();
    EXPECT_EQ(download_error(updater), INTERRUPTED);
    EXPECT_EQ(server_.requests().size(), 4u);
    // Three waits separate four attempts, doubling from one second; nothing is waited after the
    // last failure.
    EXPECT_EQ(sleeps_, (std::vector<double>{1.0, 2.0, 4.0}));
    // Each attempt resumed after the bytes the one before it kept.
    EXPECT_TRUE(read_file(updater.partial_path(info())) == bytes_.substr(0, 4000));
    EXPECT_EQ(range_of_request(3), "bytes=3000-");
    EXPECT_TRUE(fs::exists(updater.record_path(info())));
}

// The target holds the correct bytes, so following the redirect would end in success and an empty
// error. Instead the redirect counts as a failed transfer and is retried, which gives two hits
// with two attempts.
TEST_F(UpdateDownload, ARedirectIsNeverFollowed) {
    server_.set_route("/downloads/elsewhere.exe", {.content = bytes_});
    server_.edit_route(INSTALLER_PATH, [](UpdateServer::Route& route) {
        route.redirect_to = UpdateServer::url("/downloads/elsewhere.exe");
    });
    const DesktopUpdateService updater = service(2);
    EXPECT_EQ(download_error(updater), INTERRUPTED);
    EXPECT_EQ(server_.hits(INSTALLER_PATH), 2);
    EXPECT_EQ(server_.hits("/downloads/elsewhere.exe"), 0);
}

// The idle time-out is 1 s and the server stalls thirty times as long, so the bound
// leaves a loaded machine room and still tells the two apart.
TEST_F(UpdateDownload, AStallTimesOut) {
    server_.edit_route(INSTALLER_PATH, [](UpdateServer::Route& route) {
        route.stall = std::chrono::milliseconds(30000);
        route.stall_after = 300000;
    });
    // One attempt with a one-second timeout, so the elapsed time below covers a single stall and
    // no retry.
    const DesktopUpdateService updater = service(1, 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(download_error(updater), INTERRUPTED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
    // Bytes short of a full chunk are kept on a timeout: one chunk of 262144 plus 37856 more.
    EXPECT_TRUE(read_file(updater.partial_path(info())) == bytes_.substr(0, 300000));
}

TEST_F(UpdateDownload, ACancelDuringAStallStopsTheTransferAtOnce) {
    // The server goes silent for far longer than the test may wait, before
    // the second chunk is complete and well inside the idle timeout.
    server_.edit_route(INSTALLER_PATH, [](UpdateServer::Route& route) {
        route.stall = std::chrono::milliseconds(30000);
        route.stall_after = 300000;
    });
    // The 60-second timeout lies far beyond the five-second bound, so only the cancel check can
    // end the transfer in time.
    const DesktopUpdateService updater = service(4, 60);
    std::atomic<bool> cancelled{false};
    std::thread canceller;
    auto on_progress = [&](std::int64_t, std::int64_t) {
        // Assigning to a joinable std::thread ends the process, so later reports must not start a
        // second one.
        if (canceller.joinable()) return;
        canceller = std::thread([&] {
            // The delay gives the server time to send up to 300000 bytes and fall silent, so the
            // flag changes during the stall and not between two chunks.
            std::this_thread::sleep_for(300ms);
            cancelled = true;
        });
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(updater.download(info(), on_progress, [&] { return cancelled.load(); }),
                 DownloadCancelled);
    const auto took = std::chrono::steady_clock::now() - started;
    // A joinable thread must be joined before it is destroyed, and this one writes to `cancelled`,
    // a local of this test. The check covers a download that ended before any report.
    if (canceller.joinable()) canceller.join();
    EXPECT_LT(took, 5s);
    EXPECT_EQ(server_.requests().size(), 1u);
    // Unlike after a timeout, the 37856 bytes received past the first chunk are not written when
    // the user cancels.
    EXPECT_TRUE(read_file(updater.partial_path(info())) == bytes_.substr(0, 262144));
    EXPECT_TRUE(fs::exists(updater.record_path(info())));
}

TEST_F(UpdateDownload, AnswersThatBreakTheReleaseFailWithoutRetry) {
    struct Case {
        const char* name;
        UpdateServer::Route route;
        // When set, a cancelled download first leaves a 262144-byte part, so that the request
        // under test carries a Range header.
        bool resumed;
        const char* message;
    };
    const std::string extra = bytes_ + std::string(300000, 'x');
    // The release has 614500 bytes and the oversized body 914500. With a Content-Length the
    // mismatch shows up front; a chunked answer has none, so the excess is found by counting.
    // Resumed cases stay ahead of the others because their first download still runs against the
    // route of the case before, and an oversized route would fail it instead of letting it be
    // cancelled.
    const Case cases[] = {
        {"range elsewhere",
         {.content = bytes_, .content_range = "bytes 5-614499/614500"},
         true,
         "The update server returned an invalid download range."},
        {"no content range",
         {.content = bytes_, .content_range = ""},
         true,
         "The update server returned an invalid download range."},
        {"length too long",
         {.content = extra},
         false,
         "The downloaded update size does not match the release."},
        {"longer without a length",
         {.content = extra, .chunked = true},
         false,
         "The downloaded update is larger than expected."},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        const DesktopUpdateService updater = service();
        if (c.resumed) {
            std::atomic<bool> cancelled{false};
            EXPECT_THROW(updater.download(
                             info(), [&](auto, auto) { cancelled = true; },
                             [&] { return cancelled.load(); }),
                         DownloadCancelled);
        }
        server_.set_route(INSTALLER_PATH, c.route);
        server_.clear_requests();
        sleeps_.clear();
        EXPECT_EQ(download_error(updater), c.message) << c.name;
        EXPECT_EQ(server_.requests().size(), 1u) << c.name;
        EXPECT_TRUE(sleeps_.empty()) << c.name;
        // These answers contradict the release, so the part is deleted, whereas an interrupted
        // transfer keeps it for the next try.
        EXPECT_FALSE(fs::exists(updater.partial_path(info()))) << c.name;
        EXPECT_FALSE(fs::exists(updater.record_path(info()))) << c.name;
    }
}

// One copy carries path separators in its version, the other a host missing from allowed_hosts.
// Both are valid in every other field and must be refused before a request goes out.
TEST_F(UpdateDownload, AHandBuiltReleaseOutsideTheRulesIsRefused) {
    const DesktopUpdateService updater = service();
    UpdateInfo escaping = info();
    escaping.version = "../../escape";
    UpdateInfo untrusted = info();
    untrusted.installer_url = "https://elsewhere.example/downloads/x.exe";
    for (const UpdateInfo& bad : {escaping, untrusted}) {
        try {
            updater.download(bad);
            ADD_FAILURE();
        } catch (const UpdateError& error) {
            EXPECT_EQ(std::string(error.what()), "The update information is invalid.");
        }
    }
    EXPECT_TRUE(server_.requests().empty());
}

class UpdateCheck : public UpdateDownload {};

// Size and digest are well formed but describe no served file, which is enough because check()
// does not fetch the installer.
Json manifest_for(std::int64_t version_code) {
    return Json{{"schema_version", 1},
                {"version", "2.0.0"},
                {"version_code", version_code},
                {"size_bytes", 4096},
                {"sha256", std::string(64, 'b')},
                {"installer_url", UpdateServer::url(INSTALLER_PATH)}};
}

// Puts the spaces before the closing brace, where JSON allows them, so the text stays valid at
// exactly `size` bytes. `size` must not be below the unpadded length, or the unsigned subtraction
// wraps.
std::string padded(Json manifest, std::size_t size) {
    std::string text = manifest.dump();
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
}

TEST_F(UpdateCheck, OffersOnlyAHigherVersionCode) {
    const DesktopUpdateService updater = service();
    server_.set_route(MANIFEST_PATH, {.content = manifest_for(1000008).dump()});
    const std::optional<UpdateInfo> newer = updater.check();
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->version_code, 1000008);
    EXPECT_EQ(server_.requests().at(0).user_agent, "Quilvane-Desktop-Updater/2");
    // An equal code and a lower one both give an empty result, not an error.
    for (std::int64_t code : {1000007, 5}) {
        server_.set_route(MANIFEST_PATH, {.content = manifest_for(code).dump()});
        EXPECT_FALSE(updater.check()) << code;
    }
}

// 262144 bytes are accepted and one more is refused, with a message of its own that tells size
// apart from bad content.
TEST_F(UpdateCheck, TheManifestSizeCapIsExact) {
    const DesktopUpdateService updater = service();
    server_.set_route(MANIFEST_PATH, {.content = padded(manifest_for(1000008), 262144)});
    EXPECT_TRUE(updater.check());
    server_.set_route(MANIFEST_PATH, {.content = padded(manifest_for(1000008), 262145)});
    try {
        updater.check();
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()), "The update information is too large.");
    }
}

TEST_F(UpdateCheck, FailedRequestsCannotCheck) {
    server_.set_route("/downloads/moved.json", {.content = manifest_for(1000008).dump()});
    // In order: an error status, a redirect to a valid manifest, a body cut after 10 bytes, and a
    // four-second stall against the one-second timeout. They share one message.
    const UpdateServer::Route routes[] = {
        {.content = "{}", .status = 500},
        {.redirect_to = UpdateServer::url("/downloads/moved.json")},
        {.content = manifest_for(1000008).dump(), .cut_after = 10},
        {.content = manifest_for(1000008).dump(), .stall = std::chrono::milliseconds(4000)},
    };
    const DesktopUpdateService updater = service(4, 1);
    for (const UpdateServer::Route& route : routes) {
        server_.set_route(MANIFEST_PATH, route);
        try {
            updater.check();
            ADD_FAILURE();
        } catch (const UpdateError& error) {
            EXPECT_EQ(std::string(error.what()), "Could not check for updates.");
        }
    }
    EXPECT_EQ(server_.hits("/downloads/moved.json"), 0);
    server_.set_route(MANIFEST_PATH, {.content = "[1]"});
    // The inner handler checks the text and rethrows, so EXPECT_THROW can still check that the
    // exception came. "[1]" parses as JSON but is not an object, hence the format message.
    EXPECT_THROW(
        {
            try {
                updater.check();
            } catch (const UpdateError& error) {
                EXPECT_EQ(std::string(error.what()),
                          "The update information uses an unsupported format.");
                throw;
            }
        },
        UpdateError);
}

std::string check_error(const DesktopUpdateService& updater) {
    try {
        updater.check();
        return "";
    } catch (const UpdateError& error) {
        return error.what();
    }
}

TEST_F(UpdateCheck, ADeeplyNestedManifestIsInvalid) {
    // Under the size cap, and nested in the values the parse turns into text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    Json in_published = manifest_for(1000008);
    in_published["published_at"] = "DEEP";
    Json in_notes = manifest_for(1000008);
    in_notes["release_notes"] = Json{{"en", Json::array({"DEEP"})}};
    const DesktopUpdateService updater = service();
    for (const Json& manifest : {in_published, in_notes}) {
        std::string text = manifest.dump();
        // Six characters are replaced, the word with both its quotes, so the brackets land as a
        // raw JSON value and not inside a string.
        text.replace(text.find("\"DEEP\""), 6, deep);
        ASSERT_LT(text.size(), 262144u);
        server_.set_route(MANIFEST_PATH, {.content = text});
        EXPECT_EQ(check_error(updater), "The update information is invalid.");
    }
}

TEST_F(UpdateCheck, AManifestSentByteByByteMeetsTheRequestLimit) {
    // Each byte restarts the idle timeout; only a limit on the whole request ends it.
    server_.set_route(MANIFEST_PATH, {.content = manifest_for(1000008).dump(), .trickle = 150ms});
    const DesktopUpdateService updater = service(4, 2);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check_error(updater), "Could not check for updates.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(UpdateCheck, AnEarlyHintsReplyBeforeTheAnswerIsSkipped) {
    const std::string manifest = manifest_for(1000008).dump();
    // Guards `ranges`, which the server's handler fills and the test reads at the end.
    std::mutex mutex;
    std::vector<std::string> ranges;
    RawTlsServer hinting([&](RawTlsServer::Connection& connection) {
        const std::string head = connection.read_head();
        if (head.empty()) return;
        // Skips the four characters of "GET " and takes the text up to the next space.
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        const std::string range = RawTlsServer::header(head, "Range");
        {
            std::lock_guard lock(mutex);
            ranges.push_back(range);
        }
        std::string body = path == MANIFEST_PATH ? manifest : bytes_;
        std::string status = "200 OK";
        std::string content_range;
        if (!range.empty()) {
            // Skips "bytes=" and lets stoul stop at the dash: "bytes=5000-" gives 5000.
            const std::size_t start = std::stoul(range.substr(6));
            content_range = "Content-Range: bytes " + std::to_string(start) + "-" +
                            std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                            "\r\n";
            // The body is shortened after the Content-Range is built, because that header needs
            // the full size: bytes 5000-614499/614500. Content-Length is taken later, from the
            // 609500 bytes left.
            body = body.substr(start);
            status = "206 Partial Content";
        }
        connection.write(
            "HTTP/1.1 103 Early Hints\r\nLink: </downloads/site.css>; rel=preload\r\n\r\n");
        connection.write("HTTP/1.1 " + status +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                         content_range + "Connection: close\r\n\r\n" + body);
    });
    const DesktopUpdateService updater = service(4, 5, hinting.connect_to());

    std::optional<UpdateInfo> newer;
    EXPECT_NO_THROW(newer = updater.check());
    EXPECT_TRUE(newer && newer->version_code == 1000008);

    EXPECT_EQ(download_error(updater), "");
    EXPECT_TRUE(read_file(updater.installer_path(info())) == bytes_);

    // A resumed download: the final answer is a 206.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const UpdateInfo release = info();
    write_file(updater.partial_path(release), bytes_.substr(0, 5000));
    // The record must match the release with exactly these keys, or the part would be dropped and
    // the 206 answer never requested.
    write_file(updater.record_path(release), Json{{"schema_version", 1},
                                                  {"version_code", release.version_code},
                                                  {"installer_url", release.installer_url},
                                                  {"size_bytes", release.size_bytes},
                                                  {"sha256", release.sha256}}
                                                 .dump());
    EXPECT_EQ(download_error(updater), "");
    EXPECT_TRUE(read_file(updater.installer_path(release)) == bytes_);
    std::lock_guard lock(mutex);
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "", "bytes=5000-"}));
}

// The client is given a CA that did not issue the server's certificate, so the handshake fails
// before an HTTP request is sent and the route counts no hit. The service is built by hand because
// service() fixes the CA file.
TEST_F(UpdateCheck, AnUntrustedCertificateCannotCheck) {
    const DesktopUpdateService updater(
        UpdateServer::url(MANIFEST_PATH), 1,
        {.allowed_hosts = std::set<std::string>{"localhost"},
         .updates_dir = dir_,
         .opener = std::make_shared<CurlUpdateOpener>(
             CurlUpdateOpenerOptions{.ca_file = testing::test_certificates().untrusted_ca_cert,
                                     .connect_to = server_.connect_to()})});
    server_.set_route(MANIFEST_PATH, {.content = manifest_for(1000008).dump()});
    EXPECT_THROW(updater.check(), UpdateError);
    EXPECT_EQ(server_.hits(MANIFEST_PATH), 0);
}

}  // namespace
}  // namespace quilvane::desktop_updater
