/*
 * Ties the server, the update folder and the service under test together for the dialog and hook
 * tests. A test first fills a route with serve_installer() or serve_manifest(), then builds its
 * dialog or hooks around service(), and waits for workers with wait_for(). Every service built in
 * one test shares the same server and folder, so paths asked from a new one match those used by
 * the dialog.
 */
#pragma once
// The update dialog's tests: a loopback HTTPS release host, a service that trusts
// it and keeps its update folder per test, recorded message boxes, and the kit's
// toplevel, manual clock and language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/digest.hpp"
#include "app/desktop_updater/desktop_update_service.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/update_dialog.hpp"
#include "tests/support/recorded_boxes.hpp"
#include "tests/support/update_server.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {

namespace du = desktop_updater;
using testing::RecordedBoxes;

inline constexpr const char* kManifestPath = "/downloads/latest.json";
inline constexpr const char* kInstallerPath = "/downloads/Quilvane-Setup-2.0.0.exe";
// A limit in real time for each wait; the manual clock has no part in it.
inline constexpr int kWaitMs = 10000;

using RouteEdit = std::function<void(testing::UpdateServer::Route&)>;

class UpdateTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        // A skip in the base class does not end this method, and the members used below may not
        // have been set up.
        if (IsSkipped()) return;
        updates_ = dir_ / "updates";
        boxes_ = env_->boxes();
        top_.geometry("900x700+0+0");
        // The main window should be on screen before a dialog is made transient for it.
        ui::tk::interp().run_until([&] { return top_.viewable(); }, kWaitMs);
    }
    void TearDown() override {
        // Workers must finish while the server and the folder are still there.
        EXPECT_TRUE(ui::components::wait_for_workers());
        KitTest::TearDown();
    }

    static std::string installer_bytes(std::size_t size) {
        std::string bytes(size, '\0');
        // The pattern starts 7, 38, 69 and repeats every 251 bytes. That length does not divide
        // the 1 MiB or 512 KiB resume points, so a piece joined at the wrong place would change
        // the digest.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) % 251);
        return bytes;
    }

    // A release of `bytes` served at kInstallerPath.
    du::UpdateInfo serve_installer(const std::string& bytes, const RouteEdit& edit = {}) {
        testing::UpdateServer::Route route{.content = bytes};
        // The edit comes last, so it can override anything in the route; the returned data still
        // describes `bytes`.
        if (edit) edit(route);
        server_.set_route(kInstallerPath, route);
        // Size and digest are taken from the bytes, so the download verifies unless a test alters
        // them. The version code is above the 1000007 that service() reports as installed.
        return du::UpdateInfo{.version = "2.0.0",
                              .version_code = 2000000,
                              .installer_url = testing::UpdateServer::url(kInstallerPath),
                              .size_bytes = static_cast<std::int64_t>(bytes.size()),
                              .sha256 = sha256_hex(bytes)};
    }

    // The digest is a fixed text that belongs to no served installer, so this manifest serves to
    // bring up an offer, not to complete a download.
    void serve_manifest(std::int64_t version_code, std::int64_t size_bytes) {
        const std::string manifest =
            R"({"schema_version": 1, "version": "2.0.0", "version_code": )" +
            std::to_string(version_code) + R"(, "size_bytes": )" + std::to_string(size_bytes) +
            R"(, "sha256": ")" + std::string(64, 'a') + R"(", "installer_url": ")" +
            testing::UpdateServer::url(kInstallerPath) + R"("})";
        server_.set_route(kManifestPath, {.content = manifest});
    }

    // A stalled answer drops its connection: `attempts` above 1 resume after it.
    std::shared_ptr<const du::DesktopUpdateService> service(int attempts = 1) {
        // The release host is reached as "localhost" with the test server's own certificate
        // authority. The sleeper does nothing, so repeated attempts follow each other without a
        // real pause.
        return std::make_shared<const du::DesktopUpdateService>(
            testing::UpdateServer::url(kManifestPath), 1000007,
            du::UpdateServiceOptions{
                .allowed_hosts = std::set<std::string>{"localhost"},
                .updates_dir = updates_,
                .opener = std::make_shared<du::CurlUpdateOpener>(
                    du::CurlUpdateOpenerOptions{.ca_file = testing::UpdateServer::ca_file(),
                                                .connect_to = server_.connect_to()}),
                .timeout_seconds = 5,
                .download_attempts = attempts,
                .sleeper = [](double) {}});
    }

    // Events are handled while waiting, which is what lets a worker's result reach the widgets.
    // False means the time ran out, so callers assert on it.
    bool wait_for(const std::function<bool()>& done) {
        return ui::tk::interp().run_until(done, kWaitMs);
    }

    testing::UpdateServer server_;
    std::filesystem::path updates_;
    // Set in SetUp; its list shows which message boxes a test caused.
    std::shared_ptr<RecordedBoxes> boxes_;
};

}  // namespace quilvane::test
