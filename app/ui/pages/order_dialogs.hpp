#pragma once
// The modal dialogs of the Orders page. Each lives from its button press until it is
// closed or saved; its state is kept by its window (`kept(ORDER_DIALOG_KEY)`), so work
// handed back after the window went is dropped through the state's liveness source.
// Interface thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/components/modern_page.hpp"
#include "app/ui/components/rtl_text_input.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/tk/tk.hpp"

namespace quilvane::ui {

class OrdersTab;

inline constexpr std::string_view ORDER_DIALOG_KEY = "order_dialog";

// A Telegram deep link as the invite must give it: "https://t.me/" and more.
bool is_telegram_deep_link(std::string_view link);
// A typed amount as a finite number (typed_number, with an exponent): digits of any
// script, "." or U+066B; none for anything else ("nan", "inf", "1e999", "0x10", "").
std::optional<double> parse_amount(std::string_view text);
// A typed whole number (typed_number, digits of any script); none for anything else.
std::optional<long long> parse_whole(std::string_view text);

struct OrderDialog {
    tk::Widget window;
    tk::Widget body;
    components::LivenessSource liveness;
    virtual ~OrderDialog() = default;
    void close() {
        if (window.exists()) window.destroy();
    }
};

struct NotificationDialog : OrderDialog {
    tk::Variable status;
    tk::Widget list;
    components::LoadingButton connect;
    tk::Timer reload;
};

struct CustomerDialog : OrderDialog {
    std::int64_t order_id = 0;
    std::shared_ptr<components::RtlTextInput> name;
    tk::Widget phone;
    std::shared_ptr<components::RtlTextInput> address;
    components::LoadingButton save;
};

struct ShippingDialog : OrderDialog {
    std::int64_t order_id = 0;
    std::optional<std::int64_t> order_agent;
    tk::Widget choice;                                                  // the read-only combobox
    std::vector<std::optional<std::int64_t>> agent_ids;                 // by position in the choice
    std::vector<std::pair<std::string, components::TextEntry>> fields;  // key, input
    tk::Widget add_person, disable, save;
    tk::Widget person_window;  // the "Add delivery person" window while open
    std::vector<components::TextEntry> person_fields;
    tk::Widget person_save;
};

struct PaymentsDialog : OrderDialog {
    std::int64_t order_id = 0;
    tk::Widget status;                                        // combobox
    std::vector<std::pair<std::string, tk::Widget>> amounts;  // key, entry
    tk::Widget save;
};

struct CostsDialog : OrderDialog {
    std::int64_t order_id = 0;
    struct Card {
        Record item;
        tk::Widget entry;
    };
    std::vector<Card> cards;
    std::shared_ptr<components::RtlTextInput> reason;
    tk::Widget previous;  // the previous-corrections line, or empty
    components::LoadingButton save;
};

struct ReturnDialog : OrderDialog {
    std::int64_t order_id = 0;
    struct Line {
        Record item;
        tk::Widget spin;
    };
    std::vector<Line> lines;
    components::TextEntry reason;
    tk::Widget refund;
    tk::Variable restock{"1"};
    tk::Widget save;
};

// The dialog state kept by `window`, or null.
template <class D>
std::shared_ptr<D> order_dialog(const tk::Widget& window) {
    return std::dynamic_pointer_cast<D>(
        std::static_pointer_cast<OrderDialog>(window.kept(ORDER_DIALOG_KEY)));
}

namespace order_dialogs {
// A label of the dialogs: `text` translated, on `bg`, justified to the reading side and
// wrapped at `wrap` pixels when given.
tk::Widget label(const tk::Widget& parent, std::string_view text, const tk::FontToken& font,
                 const std::string& fg = color::text, int wrap = 0,
                 const std::string& bg = color::surface);
// A plain primary button of the dialogs: `text` translated, white on `primary`.
tk::Widget primary_plain(const tk::Widget& parent, std::string_view text, tk::Callback command);
// Makes the dialog's modal window over the page: titled, transient, grabbing, on
// `surface`, with `body` padded by (padx, pady); the window keeps the state.
void open(OrdersTab& page, const std::shared_ptr<OrderDialog>& dialog, std::string_view title,
          int padx, int pady);
// The "Order #000042" heading on the reading side.
tk::Widget heading(const tk::Widget& parent, std::int64_t order_id);
// Whether the window of a dialog is still open.
bool alive(const OrderDialog& dialog);
std::string option_text(const Record& item);
// The outline every free-text input of the dialogs takes.
tk::Options input_frame();
}  // namespace order_dialogs

}  // namespace quilvane::ui
