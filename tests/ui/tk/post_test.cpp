#include "app/ui/tk/post.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/tk/tk.hpp"
#include "tests/ui/tk/tk_fixture.hpp"

namespace quilvane::ui {
namespace {

struct Arrival {
    int thread;
    int seq;
    bool on_ui;
};

TEST(UiPost, PostsFromWorkersArriveOnTheUiThreadInPerThreadOrder) {
    QUILVANE_REQUIRE_TK();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<Arrival> arrivals;  // touched on the UI thread only
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &arrivals] {
            for (int i = 0; i < kPerThread; ++i) {
                post([t, i, &arrivals] { arrivals.push_back({t, i, tk::Interp::on_ui_thread()}); });
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_TRUE(tk::interp().run_until(
        [&] { return arrivals.size() == static_cast<size_t>(kThreads * kPerThread); }, 10000));

    std::vector<int> next(kThreads, 0);
    for (const auto& a : arrivals) {
        EXPECT_TRUE(a.on_ui);
        EXPECT_EQ(a.seq, next[a.thread]) << "thread " << a.thread;
        next[a.thread] = a.seq + 1;
    }
}

TEST(UiPost, PostsFromTheUiThreadRunLaterAndInOrder) {
    QUILVANE_REQUIRE_TK();
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) post([i, &order] { order.push_back(i); });
    EXPECT_TRUE(order.empty());  // never run inline
    ASSERT_TRUE(tk::interp().run_until([&] { return order.size() == 50; }, 5000));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(UiPost, ThrowingCallbackDoesNotStopLaterPosts) {
    QUILVANE_REQUIRE_TK();
    bool later = false;
    post([] { throw std::runtime_error("boom"); });
    post([&] { later = true; });
    EXPECT_TRUE(tk::interp().run_until([&] { return later; }, 5000));
}

// Presses the OK button of the message box over `parent` from a posted callback, posting
// itself again until the box is up.
struct BoxPress {
    std::string ok;
    bool pressed = false;
    bool active = true;
};

void press_ok(const std::shared_ptr<BoxPress>& press) {
    if (!press->active) return;
    if (tk::Widget(press->ok).exists()) {
        tk::interp().call({press->ok, "invoke"});
        press->pressed = true;
    } else {
        post([press] { press_ok(press); });
    }
}

// A callback that opens a modal box runs a nested event loop; posts queued before it
// or made while the box is open must still arrive, here to press the box's button.
TEST(UiPost, PostsStillArriveWhileAPostedCallbackShowsAModalBox) {
    QUILVANE_REQUIRE_TK();
    for (const bool from_worker : {false, true}) {
        SCOPED_TRACE(from_worker ? "posted from a worker while the box is open"
                                 : "posted before the box opened");
        tk::Widget top = tk::Widget::create(tk::Widget::root(), "toplevel");
        tk::interp().update();
        auto press = std::make_shared<BoxPress>();
        press->ok = top.path() + ".__tk__messagebox.ok";
        // Keeps a stalled queue from hanging the test.
        tk::Timer guard = tk::after(3000, [ok = press->ok] {
            if (tk::Widget(ok).exists()) tk::interp().call({ok, "invoke"});
        });
        tk::Timer worker_posts;
        bool box_returned = false;
        post([&] {
            if (from_worker) {
                worker_posts = tk::after(100, [press] {
                    std::thread([press] { post([press] { press_ok(press); }); }).join();
                });
            }
            tk::tk_message_boxes()->show_info("Title", "Message", top);
            box_returned = true;
        });
        if (!from_worker) post([press] { press_ok(press); });
        ASSERT_TRUE(tk::interp().run_until([&] { return box_returned; }, 10000));
        EXPECT_TRUE(press->pressed);
        press->active = false;
        top.destroy();
    }
}

// Shutting down ends the interpreter for the process, so this runs in a child process.
TEST(UiPostDeathTest, NothingRunsAfterShutdown) {
    QUILVANE_REQUIRE_TK();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& ip = tk::interp();
            std::atomic<bool> stop{false};
            std::atomic<int> ran{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < 3; ++t) {
                workers.emplace_back([&] {
                    while (!stop) {
                        post([&] { ++ran; });
                        std::this_thread::yield();
                    }
                });
            }
            ip.run_until([&] { return ran.load() > 100; }, 5000);
            ip.shutdown();
            const int at_shutdown = ran.load();
            ip.run_until([] { return false; }, 200);
            const bool none_after = ran.load() == at_shutdown;
            post([&] { ++ran; });
            ip.run_until([] { return false; }, 50);
            stop = true;
            for (auto& w : workers) w.join();
            std::exit(none_after && ran.load() == at_shutdown && at_shutdown > 100 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Dropping the queued callbacks at shutdown runs their captures' destructors, which may
// post again; that must not deadlock on the queue.
TEST(UiPostDeathTest, ShutdownDropsCallbacksWhoseCapturesPostAgain) {
    QUILVANE_REQUIRE_TK();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                std::_Exit(2);  // hung
            }).detach();
            struct PostsWhenDropped {
                ~PostsWhenDropped() {
                    post([] {});
                }
            };
            auto& ip = tk::interp();
            auto capture = std::make_shared<PostsWhenDropped>();
            post([capture] {});
            capture.reset();
            ip.shutdown();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quilvane::ui
