// Real information and yes/no boxes, the default button showing its focus, in both
// languages.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/screenshot.hpp"
#include "tests/ui/message_dialogs/message_box_driver.hpp"

namespace quilvane::ui {
namespace {

using box_test::ask;
using box_test::Kind;
using box_test::press;

// Opens real message boxes one after another from a table and saves a picture of each. For each
// entry the language is set first, then the box is opened with a callback that works on it while
// it is up: it focuses the default button, captures the box's area of the screen and presses a
// button. The test then checks that the capture succeeded.
class MessageBoxShots : public box_test::MessageDialogsTest {};

TEST_F(MessageBoxShots, InfoAndYesNoBoxes) {
    struct Shot {
        const char* locale;
        Kind kind;
        const char* message;
        const char* file;
    };
    for (const Shot& s :
         {Shot{"en", Kind::Info, "The store logo was uploaded successfully.", "info-en.png"},
          Shot{"en", Kind::YesNo,
               "Delete the selected expense? This cannot be undone. The amounts of the report "
               "are calculated again after the deletion.",
               "yesno-en.png"},
          Shot{"ar", Kind::Info, "تم رفع شعار المتجر بنجاح.", "info-ar.png"},
          Shot{"ar", Kind::YesNo,
               "هل تريد حذف المصروف المحدد؟ لا يمكن التراجع عن ذلك. تحسب مبالغ التقرير من جديد "
               "بعد الحذف.",
               "yesno-ar.png"},
          Shot{"en", Kind::YesNo, "Discard your changes?", "discard-en.png"},
          Shot{"ar", Kind::YesNo, "هل تريد تجاهل تغييراتك؟", "discard-ar.png"}}) {
        use(s.locale);
        // Starts false so that a box whose callback never runs also fails the check after ask().
        bool saved = false;
        ask(
            s.kind,
            [&](const MessageDialogView& box) {
                // The default button shows its focus ring.
                for (const auto& [value, button] : box.buttons) {
                    if (value == box.default_answer)
                        tk::interp().call({"focus", "-force", button.path()});
                }
                // Draws the focus change and brings the layout up to date before the size and
                // position are read below.
                tk::interp().update();
                // The crop is width x height + left + top in screen pixels: a 400x180 box at
                // 300,200 gives "400x180+300+200".
                const std::string crop = std::to_string(box.window.width()) + "x" +
                                         std::to_string(box.window.height()) + "+" +
                                         std::to_string(box.window.rootx()) + "+" +
                                         std::to_string(box.window.rooty());
                saved = testing::save_screenshot(s.file, "root", crop);
                // Pressed only after the capture, as the box has to be on screen for it. Which
                // answer is given does not matter here, so the first button serves for either
                // kind.
                press(box.buttons.front().first)(box);
            },
            s.message);
        EXPECT_TRUE(saved) << s.file;
    }
}

}  // namespace
}  // namespace quilvane::ui
