#pragma once
// The sample customers and messages of the conversation benchmarks (the Inbox widgets
// and the conversation pages): names and message texts in Arabic and English, short and
// long, the four channels, and the latest message a list row carries.
#include <cstdint>

#include "app/common/record.hpp"

namespace quilvane::bench {

inline const char* const kSampleNames[] = {"\u0623\u062D\u0645\u062F \u0639\u0644\u064A",
                                           "Sara Hassan",
                                           "\u0645\u0646\u0649 \u0627\u0644\u0633\u064A\u062F",
                                           "Ahmed Khaled",
                                           "\u064A\u0648\u0633\u0641",
                                           "Mariam Adel"};
inline const char* const kSampleChannels[] = {"telegram", "facebook", "instagram", "whatsapp"};
inline const char* const kSampleTexts[] = {
    "\u0647\u0644 \u0627\u0644\u0641\u0633\u062A\u0627\u0646 \u0627\u0644\u0623\u062D\u0645\u0631 "
    "\u0645\u062A\u0648\u0641\u0631 \u0628\u0645\u0642\u0627\u0633 M\u061F",
    "Can I pay cash on delivery? I live in Giza, near the pyramids road, second floor.",
    "Thank you!", "I want two of the blue shirts, size L, delivered to Alexandria tomorrow"};

// The latest message of sample conversation `n`, numbered `id`: the customer's on odd
// `n`, else the AI's; every fifth failed with a delivery issue.
inline Record sample_last_message(int n, std::int64_t id) {
    return Record{{"id", id},
                  {"direction", n % 2 ? "INBOUND" : "OUTBOUND"},
                  {"text", kSampleTexts[n % 4]},
                  {"sender", n % 2 ? "customer" : "ai"},
                  {"status", n % 5 == 0 ? "FAILED" : "SENT"},
                  {"delivery_issue", n % 5 == 0},
                  {"created_at", "2026-03-04T17:05:09.123456Z"}};
}

}  // namespace quilvane::bench
