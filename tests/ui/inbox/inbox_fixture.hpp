/*
 * Turns small structs of defaulted fields into the nested records the tests feed to the Inbox, so
 * a test names just the values it cares about. Conversation rows and single messages each have
 * their own struct and builder, and a run of messages is made by calling the single-message
 * builder once per id. The remaining helpers go the other way: they walk a widget tree for its
 * labels and their texts, or ask Tk how a widget was packed. Nothing here keeps state between
 * calls.
 */
#pragma once
// Rows and messages as the Inbox receives them, and reading the built widgets back.
#include <cstdint>
#include <string>
#include <vector>

#include "app/common/record.hpp"
#include "app/ui/tk/tk.hpp"
#include "tests/ui/kit/kit_fixture.hpp"

namespace quilvane::test {

// Callers fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field can stop them compiling.
struct RowFields {
    std::int64_t id = 1;
    std::string name = "Ahmed Ali";
    std::string channel = "telegram";
    // Without a value the row has a null last_message; an empty string still makes a message, with
    // empty text.
    std::optional<std::string> last_text = std::string("Is the red one still available?");
    std::string status = "RECEIVED";
    bool handoff_open = false;
    bool needs_attention = false;
    std::string created_at = "2026-03-04T17:05:09Z";
};

inline Record conversation_row(const RowFields& s) {
    Record last = nullptr;
    if (s.last_text) {
        // The message id is derived from the row id, so row 3 carries message 300 and rows with
        // different ids get different message ids. The message's created_at is also the row's
        // updated_at.
        last =
            Record{{"id", s.id * 100},          {"direction", "INBOUND"}, {"text", *s.last_text},
                   {"sender", "customer"},      {"status", s.status},     {"delivery_issue", false},
                   {"created_at", s.created_at}};
    }
    return Record{{"conversation_id", s.id},
                  {"channel", s.channel},
                  {"channel_account", {{"display_name", "Shop Bot"}}},
                  {"customer", {{"display_name", s.name}}},
                  {"conversation_type", "direct"},
                  {"source", nullptr},
                  {"message_count", 2},
                  {"last_message", last},
                  {"handoff", {{"open", s.handoff_open}}},
                  {"needs_attention", s.needs_attention},
                  {"archived", false},
                  {"updated_at", s.created_at}};
}

struct MessageFields {
    std::int64_t id = 1;
    std::string direction = "INBOUND";
    std::string text = "Hello";
    std::string sender = "customer";
    // A Record rather than a string, so a test can also pass null here.
    Record status = "RECEIVED";
    bool delivery_issue = false;
    std::string created_at = "2026-03-04T17:05:09Z";
};

inline Record message(const MessageFields& s) {
    return Record{{"id", s.id},
                  {"direction", s.direction},
                  {"text", s.text},
                  {"sender", s.sender},
                  {"status", s.status},
                  {"delivery_issue", s.delivery_issue},
                  {"created_at", s.created_at}};
}

// Messages ids first..last, alternating customer and AI, each about two lines long.
inline Record messages(std::int64_t first, std::int64_t last) {
    // Starting from an array keeps the result an array even when first is greater than last.
    Record out = Record::array();
    for (std::int64_t id = first; id <= last; ++id) {
        // Odd ids come from the customer: messages(1, 3) gives inbound, outbound, inbound.
        const bool in = id % 2 == 1;
        out.push_back(message({.id = id,
                               .direction = in ? "INBOUND" : "OUTBOUND",
                               .text = "Message " + std::to_string(id) +
                                       ": is the red dress still available in size M?",
                               .sender = in ? "customer" : "ai",
                               .status = in ? Record("RECEIVED") : Record("SENT")}));
    }
    return out;
}

// Every label below `root`, depth first.
inline std::vector<ui::tk::Widget> labels_below(const ui::tk::Widget& root) {
    std::vector<ui::tk::Widget> out;
    for (const ui::tk::Widget& child : root.children()) {
        if (child.widget_class() == "Label") out.push_back(child);
        // The child is searched even when it is a label itself; `root` is never part of the
        // result.
        for (const ui::tk::Widget& w : labels_below(child)) out.push_back(w);
    }
    return out;
}

inline std::vector<std::string> texts_below(const ui::tk::Widget& root) {
    std::vector<std::string> out;
    for (const ui::tk::Widget& l : labels_below(root)) out.push_back(l.cget("text"));
    return out;
}

// The option of `pack info` for a packed widget ("-side" -> "right").
inline std::string pack_option(const ui::tk::Widget& w, const std::string& option) {
    auto words = ui::tk::interp().split_list(ui::tk::interp().call({"pack", "info", w.path()}));
    // Tk answers with a flat list of names and values, hence the step of two; a name without a
    // value after it is not read.
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        if (words[i] == option) return words[i + 1];
    }
    // The option is not in the answer.
    return "";
}

}  // namespace quilvane::test
