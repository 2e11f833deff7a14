// What the program does around the window: one instance per session, the local mail
// catcher of local mode, and an exit while a worker still waits on the service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/api/remote_client.hpp"
#include "app/integrations/smtp_account_email_sender.hpp"
#include "app/platform/single_instance.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/ui/main_window/main_window_fixture.hpp"

// The process environment as POSIX exposes it; passing it to posix_spawn is how the child receives
// the port.
extern char** environ;

namespace quilvane::test {
namespace {

using Env = std::map<std::string, std::string>;

TEST_F(MainWindowTest, ASecondInstanceIsRefusedWithTheArabicNotice) {
    const platform::SingleInstanceOptions lock_options{.folder = dir_.path() / "run"};
    std::filesystem::create_directories(*lock_options.folder);
    // Limits the folder to its owner (mode 0700), whatever the umask gave it on creation.
    std::filesystem::permissions(*lock_options.folder, std::filesystem::perms::owner_all);
    // The returned object holds the lock, so it has to stay in scope while the second attempt
    // runs.
    auto first = ui::acquire_single_instance(*boxes_, lock_options);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(boxes_->shown.empty());
    // The attempt comes from the same process, so the lock must also refuse a second holder there,
    // not only another program.
    EXPECT_FALSE(ui::acquire_single_instance(*boxes_, lock_options).has_value());
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "info");
    EXPECT_EQ(boxes_->shown[0].title, "كويلفان");
    EXPECT_EQ(boxes_->shown[0].message,
              "كويلفان مفتوح بالفعل. استخدم النافذة المفتوحة بدل تشغيل نسخة ثانية.");
    // A refused attempt must not release the lock of the first holder.
    EXPECT_TRUE(first->held());
    ui::tk::Widget::root().deiconify();
}

TEST(LocalMailCatcher, OnlyALoopbackCatcherInLocalModeGetsTheSender) {
    struct Case {
        Env env;
        bool built;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:2525"}}, true},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", " localhost:2525 "}}, true},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "[::1]:2525"}}, true},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:2525"}, {"MERCHANT_CLIENT_MODE", "local"}},
         true},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:2525"}, {"MERCHANT_CLIENT_MODE", "remote"}},
         false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "smtp.example.com:25"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "10.0.0.5:25"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.2:25"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:0"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:99999"}}, false},
        {{{"QUILVANE_LOCAL_MAIL_CATCHER", ""}}, false},
        {{{"ACCOUNT_EMAIL_SMTP_HOST", "127.0.0.1"}, {"ACCOUNT_EMAIL_SMTP_PORT", "2525"}}, false},
    };
    for (const Case& c : cases) {
        auto sender = ui::local_mail_catcher_sender(c.env);
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(sender != nullptr, c.built) << shown;
        // The cast gives null for a refused row, so the checks run only where a sender was built.
        // Every accepted row names port 2525.
        if (auto* smtp = dynamic_cast<integrations::SmtpAccountEmailSender*>(sender.get())) {
            EXPECT_FALSE(smtp->use_tls());
            EXPECT_FALSE(smtp->use_ssl());
            EXPECT_EQ(smtp->username(), "");
            EXPECT_EQ(smtp->port(), 2525);
        }
    }
}

TEST_F(MainWindowTest, ARegistrationInLocalModeReachesTheMailCatcher) {
    testing::SmtpServer catcher;
    ui::MerchantAppOptions given = options();
    // With neither service given, the program builds its own local ones, and those take the mail
    // sender from the environment set below.
    given.auth_service = nullptr;
    given.api_client = nullptr;
    given.environment =
        Env{{"QUILVANE_LOCAL_MAIL_CATCHER", "127.0.0.1:" + std::to_string(catcher.port())}};
    ui::MerchantApp& app = start(std::move(given));
    const Record answer = app.api_client()->register_merchant({{"full_name", "Lina Omar"},
                                                               {"email", "lina@example.com"},
                                                               {"phone", "+201009876543"},
                                                               {"store_name", "Lina Shop"},
                                                               {"country_code", "EG"},
                                                               {"password", kPassword},
                                                               {"accepted_terms", true}});
    EXPECT_EQ(answer["delivery_accepted"], true);
    // Read without any waiting, so the mail must have been delivered by the time
    // register_merchant() returns.
    const auto messages = catcher.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["rcpt_tos"], Record::array({"lina@example.com"}));
    EXPECT_EQ(messages[0]["tls"], false);
}

// The child half of the exit test: a window whose resume waits on a service that never
// answers, then the program's own exit while that worker still runs.
TEST_F(MainWindowTest, ExitChildBody) {
    const char* port = std::getenv("QUILVANE_EXIT_CHILD_PORT");
    // In an ordinary run of the suite the variable is absent and the test skips itself; the parent
    // test sets it for its child only.
    if (port == nullptr) GTEST_SKIP() << "run by ExitWhileAWorkerWaits only";
    // A remembered session makes the start try to resume it, which is what puts a worker into a
    // request and the window on "loading".
    remembered_->save("wait@example.com", "token-the-peer-never-answers");
    ui::MerchantAppOptions given = options();
    given.api_client =
        std::make_shared<api::RemoteMerchantApiClient>(std::string("http://127.0.0.1:") + port);
    ui::MerchantApp& app = start(std::move(given));
    ASSERT_EQ(app.screen(), "loading");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker is in its request
    // The window goes first, then the toolkit, then the process, all while the worker is still
    // blocked in its request. Status 0 is what the parent checks.
    app_.reset();
    ui::tk::interp().shutdown();
    ui::exit_process(0);
}

TEST(ExitWhileAWorkerWaits, TheProgramEndsAtOnceAndCleanly) {
    // Listens but never calls accept(). The kernel completes the connection from its backlog, so
    // the client connects, sends its request and waits for an answer that does not come.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the kernel picks a free one; getsockname() then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::setenv("QUILVANE_EXIT_CHILD_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    // The child is this same test binary, found through Linux's /proc, with a filter that runs
    // just the child body.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=MainWindowTest.ExitChildBody";
    // posix_spawn wants writable strings and a closing null pointer; both strings outlive the
    // call.
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    // posix_spawn returns the error number itself rather than setting errno, so 0 is the only
    // success.
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    ::unsetenv("QUILVANE_EXIT_CHILD_PORT");
    int status = 0;
    // The listener stays open until the child has ended; closing it earlier could break the
    // connection and free the worker, and the exit would no longer be tested against a waiting
    // one.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(listener);
    // Includes the child's start-up and its 300 ms pause, so the limit only has to stay clearly
    // under the request's time-out.
    const auto took = std::chrono::steady_clock::now() - started;
    // False when a signal ended the child, so a crash during shutdown is reported as such and not
    // as an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The worker's request would wait 15 s for its time-out.
    EXPECT_LT(took, std::chrono::seconds(12));
}

}  // namespace
}  // namespace quilvane::test
