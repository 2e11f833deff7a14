/*
 * Turns an installer path, a program path and a process id into a PowerShell command line and
 * starts it as a process of its own. start_handover drives the rest: it fills HandoverPaths, has
 * build_handover_script write the script, has powershell_arguments encode it, and passes the list
 * to the given starter or to start_detached_process. Paths enter the script through literal and
 * ps_quote, which keep each one a single string value. Once started, the script reports back
 * through the log and marker files in the update folder, not through a return value.
 */
#include "app/desktop_updater/handover_script.hpp"

#include <stdexcept>

#include "app/common/base64.hpp"
#include "app/common/text.hpp"
#include "app/desktop_updater/update_info.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#endif

namespace quilvane::desktop_updater {
namespace {

// u8string gives UTF-8 on each platform, where string() on Windows would go through the narrow
// code page and could lose characters. The copy only changes the element type from char8_t to
// char.
std::string literal(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return ps_quote(std::string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so an empty argument is answered
    // before the call.
    if (utf8.empty()) return {};
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and MB_ERR_INVALID_CHARS makes malformed UTF-8 return 0 instead of being replaced silently.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) throw std::runtime_error("argument is not UTF-8");
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
    return wide;
}

// One argument quoted as CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // A non-empty line means an argument came before. This holds even after an empty argument,
    // because that one is written as a pair of quotes.
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Backslashes are special only in front of a quote, so they are counted and held back until
    // the next character shows how many to write.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1: one backslash and a quote are written as
        // three backslashes and a quote, which read back as the original two characters. Before
        // other characters they stay as they are.
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled. A folder path
    // with a space and one final backslash ends in two, and the quote still closes the argument.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}
#endif

}  // namespace

std::string ps_quote(std::string_view value) {
    // PowerShell reads U+2018, U+2019, U+201A and U+201B (UTF-8 E2 80 98..9B)
    // as single quotes too; a doubled one stands for itself.
    std::string out = "'";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string_view rest = value.substr(i);
        // The size test comes first because rest[2] is read next. The casts matter where char is
        // signed: 0x98 would otherwise be negative and miss the range.
        if (rest.size() >= 3 && rest.starts_with("\xE2\x80") &&
            static_cast<unsigned char>(rest[2]) >= 0x98 &&
            static_cast<unsigned char>(rest[2]) <= 0x9B) {
            out.append(rest.substr(0, 3));
            out.append(rest.substr(0, 3));
            // Two bytes are skipped here and the loop's own step skips the third.
            i += 2;
            continue;
        }
        out += value[i];
        if (value[i] == '\'') out += '\'';
    }
    out += '\'';
    return out;
}

std::string build_handover_script(const HandoverPaths& paths) {
    std::string script;
    script += "$ErrorActionPreference = 'Stop'\n";
    script += "$installer = " + literal(paths.installer) + "\n";
    script += "$exe = " + literal(paths.executable) + "\n";
    script += "$installDir = " + literal(paths.install_dir) + "\n";
    script += "$parentPid = " + std::to_string(paths.parent_pid) + "\n";
    script += "$logPath = " + literal(paths.log) + "\n";
    script += "$markerPath = " + literal(paths.marker) + "\n";
    // Fixed text without substitutions; it uses only the variables assigned above. The old marker
    // goes first, so one found later belongs to this run. The hash is taken after the parent has
    // exited, and $before stays null when there was no program file, which skips the comparison.
    // Exit code 0 alone is not success: an unchanged hash also throws. The steps in the catch
    // block have their own try, so a failed log write does not prevent the marker or the restart.
    script += R"PS($utf8 = New-Object System.Text.UTF8Encoding $false
function Write-Log([string]$message) {
    $line = (Get-Date).ToString('o') + ' ' + $message + "`r`n"
    [System.IO.File]::AppendAllText($logPath, $line, $utf8)
}
try {
    if (Test-Path -LiteralPath $markerPath) { Remove-Item -LiteralPath $markerPath -Force }
    Write-Log 'Updater helper started.'
    $parent = Get-Process -Id $parentPid -ErrorAction SilentlyContinue
    if ($parent) { $parent.WaitForExit() }
    Write-Log 'Parent application stopped.'
    $before = $null
    if (Test-Path -LiteralPath $exe -PathType Leaf) {
        $before = (Get-FileHash -LiteralPath $exe -Algorithm SHA256).Hash
    }
    $process = Start-Process -FilePath $installer -ArgumentList '/S' -Wait -PassThru
    $code = $process.ExitCode
    Write-Log ('Installer exit code: ' + $code)
    if ($code -ne 0) { throw ('Installer failed with exit code ' + $code) }
    if (-not (Test-Path -LiteralPath $exe -PathType Leaf)) { throw 'Installed executable is missing' }
    $after = (Get-FileHash -LiteralPath $exe -Algorithm SHA256).Hash
    if ($before -and $before -eq $after) { throw 'Installed executable was not replaced' }
    Write-Log 'Installed executable changed successfully.'
    Start-Process -FilePath $exe -WorkingDirectory $installDir | Out-Null
    Write-Log 'Updated application restart requested.'
    exit 0
} catch {
    $reason = $_.Exception.Message
    try { Write-Log ('FAILED: ' + $reason) } catch { }
    try { [System.IO.File]::WriteAllText($markerPath, 'failed', [System.Text.Encoding]::ASCII) } catch { }
    if (Test-Path -LiteralPath $exe -PathType Leaf) {
        try { Start-Process -FilePath $exe -WorkingDirectory $installDir | Out-Null } catch { }
    }
    exit 1
}
)PS";
    return script;
}

std::string encode_powershell_command(std::string_view script) {
    std::string utf16;
    for (char32_t cp : text::to_u32(script)) {
        // Appends one 16-bit unit, low byte first.
        auto unit = [&utf16](char32_t u) {
            utf16 += static_cast<char>(u & 0xff);
            utf16 += static_cast<char>((u >> 8) & 0xff);
        };
        // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper bits give 0xD83D and its low ten bits give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return base64_encode(utf16);
}

// The first entry must stay exactly "powershell.exe", because start_detached_process compares
// against that text to choose the full path.
std::vector<std::string> powershell_arguments(std::string_view script) {
    return {"powershell.exe",   "-NoProfile",      "-NonInteractive",
            "-ExecutionPolicy", "Bypass",          "-WindowStyle",
            "Hidden",           "-EncodedCommand", encode_powershell_command(script)};
}

void start_handover(const std::filesystem::path& installer, const std::filesystem::path& executable,
                    std::int64_t parent_pid, const std::filesystem::path& updates_dir,
                    const ProcessStarter& popen) {
    // The error_code overloads keep a file system failure from escaping as filesystem_error; here
    // it becomes the UpdateError below.
    std::error_code error;
    const std::filesystem::path installer_path = std::filesystem::absolute(installer, error);
    if (error || !std::filesystem::is_regular_file(installer_path, error))
        throw UpdateError("The downloaded installer could not be found.");
    const std::filesystem::path exe = std::filesystem::absolute(executable, error);
    HandoverPaths paths{.installer = installer_path,
                        .executable = exe,
                        .install_dir = exe.parent_path(),
                        .log = updates_dir / INSTALL_LOG_NAME,
                        .marker = updates_dir / INSTALL_FAILED_MARKER_NAME,
                        .parent_pid = parent_pid};
    const std::vector<std::string> argv = powershell_arguments(build_handover_script(paths));
    // An empty popen selects the platform's start. Whatever standard exception the starter raises
    // is replaced by one message for the user.
    try {
        (popen ? popen : ProcessStarter(start_detached_process))(argv);
    } catch (const std::exception&) {
        throw UpdateError("The update installer could not be started.");
    }
}

void start_detached_process(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::runtime_error("no program to start");
#ifdef _WIN32
    // All arguments are converted before anything starts, so malformed UTF-8 raises without
    // leaving a process behind.
    std::wstring line;
    for (const std::string& argument : argv) append_quoted(line, widen(argument));
    // The system's own PowerShell, never one found first in the program's folder.
    std::wstring program;
    if (argv.front() == "powershell.exe") {
        if (const wchar_t* root = _wgetenv(L"SystemRoot"); root && *root)
            program = std::wstring(root) + L"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const DWORD flags =
        CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    // CreateProcessW may write into the command line buffer, so it gets the string's own mutable
    // storage.
    if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr,
                        FALSE, flags, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("CreateProcessW failed");
    }
    // Closing the handles does not end the new process; it only gives up this program's
    // references, which would otherwise stay open until it exits.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
#else
    throw std::runtime_error("detached process start is Windows-only");
#endif
}

}  // namespace quilvane::desktop_updater
