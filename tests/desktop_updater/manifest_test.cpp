/*
 * Feeds update manifests to the parser as JSON text and checks either the refusal message or the
 * parsed values. Most tests start from one valid manifest, change a field, dump it to text and
 * parse it against a fixed set of allowed hosts. The first test fixes the rules and their exact
 * messages; later ones cover normalisation, language fallback, nesting depth and dot segments in
 * addresses. The service constructor is tested too, because it applies the same kind of address
 * check to the manifest's own URL and throws the same error type.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/common/record.hpp"
#include "app/desktop_updater/desktop_update_service.hpp"
#include "app/release/release_identity.hpp"

namespace quilvane::desktop_updater {
namespace {

// Written in lower case. The case with the host "Updates.Example" must still match this entry, so
// the parser has to compare hosts without regard to case.
const std::set<std::string> HOSTS{"updates.example"};
// 64 lower-case hex digits, the textual length of a SHA-256 digest. The table's 63-digit and 'g'
// cases each break one half of that rule.
const std::string SHA(64, 'a');

// Returns a fresh manifest that passes every rule, so a test that changes one key knows that key
// caused the refusal. It leaves out mandatory, release_notes and published_at, which also shows
// that a manifest without them is accepted.
Json base_manifest() {
    return Json{{"schema_version", 1},
                {"version", "1.2.0"},
                {"version_code", 1000008},
                {"size_bytes", 4096},
                {"sha256", SHA},
                {"installer_url", "https://updates.example/downloads/Quilvane-Setup-1.2.0.exe"}};
}

// Folds both outcomes into one string: "" when the manifest is accepted, the error text when it is
// refused. Only UpdateError is caught, so an exception of another type escapes and fails the test
// instead of passing for a refusal.
std::string message_of(const Json& manifest) {
    try {
        parse_update_manifest(manifest.dump(), HOSTS);
        return "";
    } catch (const UpdateError& error) {
        return error.what();
    }
}

// One change to the base manifest and the result it must give. The message is a bare pointer, so
// the string it points into has to outlive the table.
struct ManifestCase {
    const char* name;
    const char* key;
    Json value;  // null with erase = true removes the key
    // A separate flag is needed because a null value stored under a key is not the same as a
    // missing key.
    bool erase;
    const char* message;  // "" when accepted
};

TEST(UpdateManifest, EachRuleRefusesWithItsMessage) {
    // These strings are named locals because the table below keeps their c_str() pointers;
    // temporaries would leave those pointers dangling before the loop runs.
    const std::string invalid = "The update information is invalid.";
    const std::string format = "The update information uses an unsupported format.";
    const std::string version = "The update version is invalid.";
    const std::string numbers = "The update size or version is invalid.";
    const std::string range = "The update size or version is outside the allowed range.";
    const std::string checksum = "The update checksum is invalid.";
    const std::string trusted = "The update address is not trusted.";
    const std::string installer = "The update package is not a Windows installer.";
    const std::string notes = "The update notes are invalid.";
    const std::string url = "https://updates.example/downloads/";
    // Limits are tested on both sides: a version may have 40 characters but not 41, a size may run
    // from 1024 to 524288000 bytes, and a language may have 12 notes but not 13. Numbers may
    // arrive as padded text or as fractions, but not as booleans. A number too large for an
    // integer, such as the huge negative text, must be reported as out of range and not as
    // unreadable.
    const ManifestCase cases[] = {
        {"schema 2", "schema_version", 2, false, format.c_str()},
        {"schema missing", "schema_version", nullptr, true, format.c_str()},
        {"schema text", "schema_version", "1", false, format.c_str()},
        {"version missing", "version", nullptr, true, version.c_str()},
        {"version leading dot", "version", ".1", false, version.c_str()},
        {"version 41 chars", "version", std::string(41, '1'), false, version.c_str()},
        {"version 40 chars", "version", std::string(40, '1'), false, ""},
        {"version slash", "version", "1/2", false, version.c_str()},
        {"version number", "version", 7, false, ""},
        {"version padded", "version", "  2.0-rc1 ", false, ""},
        {"code missing", "version_code", nullptr, true, numbers.c_str()},
        {"code text word", "version_code", "seven", false, numbers.c_str()},
        {"code boolean", "version_code", true, false, numbers.c_str()},
        {"code text number", "version_code", " 1000009 ", false, ""},
        {"code fraction", "version_code", 1000008.9, false, ""},
        {"code zero", "version_code", 0, false, range.c_str()},
        {"code huge text", "version_code", "-99999999999999999999999", false, range.c_str()},
        {"size missing", "size_bytes", nullptr, true, numbers.c_str()},
        {"size smallest", "size_bytes", 1024, false, ""},
        {"size below", "size_bytes", 1023, false, range.c_str()},
        {"size largest", "size_bytes", 524288000, false, ""},
        {"size above", "size_bytes", 524288001, false, range.c_str()},
        {"sha short", "sha256", std::string(63, 'a'), false, checksum.c_str()},
        {"sha not hex", "sha256", std::string(64, 'g'), false, checksum.c_str()},
        {"sha number", "sha256", 5, false, checksum.c_str()},
        {"url port 443, .EXE", "installer_url", "https://updates.example:443/downloads/A.EXE",
         false, ""},
        {"url HTTPS scheme", "installer_url", "HTTPS://Updates.Example/downloads/a.exe", false, ""},
        {"url port 8443", "installer_url", "https://updates.example:8443/downloads/a.exe", false,
         trusted.c_str()},
        {"url http", "installer_url", "http://updates.example/downloads/a.exe", false,
         trusted.c_str()},
        {"url user", "installer_url", "https://me@updates.example/downloads/a.exe", false,
         trusted.c_str()},
        {"url empty user", "installer_url", "https://@updates.example/downloads/a.exe", false,
         trusted.c_str()},
        {"url other host", "installer_url", "https://evil.example/downloads/a.exe", false,
         trusted.c_str()},
        {"url outside downloads", "installer_url", "https://updates.example/files/a.exe", false,
         trusted.c_str()},
        {"url prefix case", "installer_url", "https://updates.example/Downloads/a.exe", false,
         trusted.c_str()},
        {"url with blank", "installer_url", "https://updates.example/downloads/a b.exe", false,
         trusted.c_str()},
        {"url zip", "installer_url", "https://updates.example/downloads/a.zip", false,
         installer.c_str()},
        {"url exe in query only", "installer_url", "https://updates.example/downloads/a?x=.exe",
         false, installer.c_str()},
        {"notes text", "release_notes", Json{{"en", "One"}}, false, ""},
        {"notes empty text", "release_notes", "", false, ""},
        {"notes list", "release_notes", Json::array({"x"}), false, notes.c_str()},
        {"notes number", "release_notes", Json{{"ar", 5}}, false, notes.c_str()},
        {"notes 12", "release_notes", Json{{"en", Json(std::vector<std::string>(12, "n"))}}, false,
         ""},
        {"notes 13", "release_notes", Json{{"en", Json(std::vector<std::string>(13, "n"))}}, false,
         notes.c_str()},
    };
    for (const ManifestCase& c : cases) {
        // Built anew for each case, so an erased or replaced key can't carry over into the next
        // one.
        Json manifest = base_manifest();
        if (c.erase)
            manifest.erase(c.key);
        else
            manifest[c.key] = c.value;
        EXPECT_EQ(message_of(manifest), c.message) << c.name;
    }
    // Valid JSON that isn't an object gets the format message; the "invalid" message is kept for
    // text that can't be parsed at all, as the next two checks show.
    EXPECT_EQ(message_of(Json::array()), format);
    try {
        parse_update_manifest("{not json", HOSTS);
        // Reached only if nothing was thrown. FAIL() also returns from the test, so the remaining
        // checks are skipped.
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()), invalid);
    }
    try {
        // The JSON is well formed except for the byte 0xFF, which never occurs in UTF-8. It has to
        // be refused as invalid input, with an UpdateError and not an exception from the JSON
        // library.
        parse_update_manifest("{\"schema_version\": 1, \"v\": \"\xff\"}", HOSTS);
        FAIL();
    } catch (const UpdateError& error) {
        EXPECT_EQ(std::string(error.what()), invalid);
    }
}

// Checks what callers receive after parsing: trimmed and lower-cased digest, lower-case scheme
// with the port and path left as written, and numeric text turned into an integer.
TEST(UpdateManifest, ValuesAreNormalised) {
    Json manifest = base_manifest();
    manifest["sha256"] = "  " + std::string(64, 'A') + " ";
    manifest["installer_url"] = "HTTPS://updates.example:443/downloads/Setup.EXE";
    manifest["version_code"] = "1000010";
    // The fraction is dropped, not rounded: 2048.7 gives 2048, where rounding would give 2049.
    manifest["size_bytes"] = 2048.7;
    // An overlong date text is cut to 80 characters; it doesn't make the manifest invalid.
    manifest["published_at"] = std::string(100, 'p');
    const UpdateInfo info = parse_update_manifest(manifest.dump(), HOSTS);
    EXPECT_EQ(info.sha256, std::string(64, 'a'));
    EXPECT_EQ(info.installer_url, "https://updates.example:443/downloads/Setup.EXE");
    EXPECT_EQ(info.version_code, 1000010);
    EXPECT_EQ(info.size_bytes, 2048);
    EXPECT_EQ(info.published_at, std::string(80, 'p'));
}

// The flag follows emptiness, not meaning: false, null, 0 and "" are false, while the text "false"
// and the list [0] are true because they hold something. A missing key counts as false as well.
TEST(UpdateManifest, MandatoryIsFalseOnlyForEmptyValues) {
    const std::pair<Json, bool> cases[] = {
        {false, false}, {nullptr, false}, {0, false},      {"", false},
        {true, true},   {1, true},        {"false", true}, {Json::array({0}), true}};
    for (const auto& [value, expected] : cases) {
        Json manifest = base_manifest();
        manifest["mandatory"] = value;
        EXPECT_EQ(parse_update_manifest(manifest.dump(), HOSTS).mandatory, expected)
            << value.dump();
    }
    EXPECT_FALSE(parse_update_manifest(base_manifest().dump(), HOSTS).mandatory);
}

TEST(UpdateManifest, NotesFollowTheLanguageWithEnglishAsFallback) {
    Json manifest = base_manifest();
    const std::string long_note(400, 'x');
    // One list exercises each step: "  First " is trimmed, the empty text and null are dropped,
    // 400 characters are cut to 300, and the number 3 becomes the text "3". Five entries therefore
    // yield three notes.
    manifest["release_notes"] = Json{{"en", Json::array({"  First ", "", long_note, nullptr, 3})}};
    const UpdateInfo info = parse_update_manifest(manifest.dump(), HOSTS);
    const std::vector<std::string> expected{"First", std::string(300, 'x'), "3"};
    // There are no Arabic notes here, so both Arabic requests, whatever their letter case or
    // region suffix, must fall back to the English list.
    EXPECT_EQ(info.notes_for("ar"), expected);
    EXPECT_EQ(info.notes_for("AR-eg"), expected);
    EXPECT_EQ(info.notes_for("en"), expected);

    // A plain text in place of a list counts as a single note. With both languages present, "ar"
    // gets its own note and "fr", which has none, gets the English one.
    manifest["release_notes"] = Json{{"ar", "ملاحظة"}, {"en", "Note"}};
    const UpdateInfo both = parse_update_manifest(manifest.dump(), HOSTS);
    EXPECT_EQ(both.notes_for("ar"), std::vector<std::string>{"ملاحظة"});
    EXPECT_EQ(both.notes_for("fr"), std::vector<std::string>{"Note"});
    EXPECT_TRUE(parse_update_manifest(base_manifest().dump(), HOSTS).notes_for("ar").empty());
}

TEST(UpdateManifest, NestingIsBoundedOverTheWholeManifest) {
    // The manifest object is the first level of nesting.
    for (const auto& [depth, accepted] : {std::pair{511, true}, std::pair{512, false}}) {
        Json manifest = base_manifest();
        // Serves as a marker: dumping the manifest first and swapping the marker afterwards gives
        // raw nested brackets without building a deep Json value.
        manifest["published_at"] = "DEEP";
        std::string text = manifest.dump();
        // Replaces six characters, the four letters and their two quotes. With the manifest object
        // counted, 511 arrays make 512 levels and pass, while 512 arrays make 513 and are refused.
        text.replace(text.find("\"DEEP\""), 6,
                     std::string(static_cast<std::size_t>(depth), '[') +
                         std::string(static_cast<std::size_t>(depth), ']'));
        try {
            parse_update_manifest(text, HOSTS);
            // Runs only when parsing did not throw, so it fails for the depth that should have
            // been refused; the catch block checks the opposite case.
            EXPECT_TRUE(accepted) << depth;
        } catch (const UpdateError& error) {
            EXPECT_FALSE(accepted) << depth;
            EXPECT_EQ(std::string(error.what()), "The update information is invalid.");
        }
    }
}

TEST(UpdateManifest, DotSegmentsLeaveNoPathTrusted) {
    // libcurl resolves dot segments before it sends the path, so any of them
    // could step out of the downloads folder; encoded ones are resolved too.
    const std::pair<const char*, bool> paths[] = {
        {"/downloads/../ok/setup.exe", false},
        {"/downloads/./setup.exe", false},
        {"/downloads/a/../../setup.exe", false},
        {"/downloads/%2e%2e/ok/setup.exe", false},
        {"/downloads/%2E%2E/ok/setup.exe", false},
        {"/downloads/.%2e/ok/setup.exe", false},
        {"/downloads/%2E./ok/setup.exe", false},
        {"/downloads/%2e/setup.exe", false},
        {"/downloads/a/..", false},
        {"/downloads/a/../setup.exe?x=1", false},
        {"/downloads/..setup.exe", true},
        {"/downloads/setup..exe", true},
        {"/downloads/.hidden/setup.exe", true},
        {"/downloads/.../setup.exe", true},
        {"/downloads/%2e%2e%2e/setup.exe", true},
        {"/downloads/setup.exe?from=/../x", true},
    };
    // Only a whole segment equal to "." or "..", plain or percent-encoded, is refused, even when
    // the resolved path would stay inside downloads. Names such as "..setup.exe" or "..." are
    // ordinary, and dots after the "?" aren't part of the path. "/downloads/a/.." has no .exe
    // ending yet gets the address message, so the address is judged before the file type.
    for (const auto& [path, trusted] : paths) {
        Json manifest = base_manifest();
        manifest["installer_url"] = std::string("https://updates.example") + path;
        EXPECT_EQ(message_of(manifest), trusted ? "" : "The update address is not trusted.")
            << path;
    }
    // Host, scheme and folder prefix are all acceptable here, so the dot segment alone must make
    // the constructor throw.
    EXPECT_THROW(DesktopUpdateService("https://updates.example/downloads/../latest.json", 1,
                                      {.allowed_hosts = HOSTS, .updates_dir = "/tmp"}),
                 UpdateError);
}

TEST(UpdateService, RefusesAnUntrustedManifestAddress) {
    // Each address breaks one rule: scheme, port, host and folder, in that order.
    const char* addresses[] = {"http://updates.example/downloads/latest.json",
                               "https://updates.example:8443/downloads/latest.json",
                               "https://other.example/downloads/latest.json",
                               "https://updates.example/latest.json"};
    for (const char* address : addresses) {
        try {
            // The check runs in the constructor, so no service object can exist for a refused
            // address.
            DesktopUpdateService service(address, 1,
                                         {.allowed_hosts = HOSTS, .updates_dir = "/tmp"});
            ADD_FAILURE() << address;
        } catch (const UpdateError& error) {
            EXPECT_EQ(std::string(error.what()), "The update address is not trusted.") << address;
        }
    }
    // Leaves allowed_hosts unset to check the default, a set holding just the release host. It
    // also proves that the built-in manifest address passes the service's own check.
    const DesktopUpdateService release(release::UPDATE_MANIFEST_URL, release::VERSION_CODE,
                                       {.updates_dir = "/tmp"});
    EXPECT_EQ(release.manifest_url(), release::UPDATE_MANIFEST_URL);
    EXPECT_EQ(release.allowed_hosts(), std::set<std::string>{std::string(release::RELEASE_HOST)});
}

}  // namespace
}  // namespace quilvane::desktop_updater
