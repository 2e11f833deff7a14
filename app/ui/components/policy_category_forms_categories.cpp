// The seven category forms, in navigation order.
#include <string>

#include "app/ui/components/mirror.hpp"
#include "app/ui/components/policy_category_forms.hpp"
#include "app/ui/design_system.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/login_view_parts.hpp"

namespace quilvane::ui::components {

namespace parts = login_view_parts;

// Lays the form out from top to bottom: region selector, free lines for other places, three plain
// fields, two three-way choices. The keys have to equal those policy_form_values fills and
// policy_document reads; policy_document takes a key it cannot find as empty text, so a renamed
// fee field would be written as null without an error.
void PolicyCategoryForms::build_delivery() {
    tk::Widget frame = tab("Delivery", "delivery",
                           "Leave this off when delivery details have not been confirmed.");
    // The callback holds the pane weakly because the pane holds the selector through `regions`; a
    // shared pointer here would close a cycle and neither would be freed. weak_from_this gives an
    // empty pointer until a shared_ptr owns the object, so this has to run after that, or edits
    // would go unreported.
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    regions = DeliveryRegionSelector::create(frame, [weak] {
        if (auto self = weak.lock()) self->changed();
    });
    regions->widget().pack({{"fill", "x"}, {"pady", parts::pair(8, 4)}});
    description(frame, "Use these fields for cities, districts, or areas not listed above.", 0);
    text(frame, "delivery_regions_custom", "Additional delivery areas — one per line", 3);
    text(frame, "delivery_excluded_custom", "Additional unavailable areas — one per line", 3);
    entry(frame, "delivery_fee", "Delivery fee");
    entry(frame, "delivery_window", "Estimated delivery window");
    entry(frame, "delivery_free", "Free delivery threshold");
    // Both choices start from the same three states. "Not confirmed" is written as null, and a
    // null Cash on Delivery is left out of the comparison with the payment boxes in
    // policy_document.
    combo(frame, "delivery_cod", "Cash on Delivery", STATE_OPTIONS);
    combo(frame, "delivery_pickup", "Pickup", STATE_OPTIONS);
}

// One navigation entry holds two separately switched sections, so the frame is made here and
// registered with add_category, and each card gets its own switch. "returns" can thus be written
// to the policy while "exchanges" is left out.
void PolicyCategoryForms::build_returns() {
    const std::string& surface = color::surface;
    tk::Widget frame = tk::Widget::create(scroll_.inner(), "frame",
                                          {{"background", surface}, {"padx", 4}, {"pady", 4}});
    add_category("Returns & Exchanges", frame);
    description(frame,
                "Write the full conditions clearly. Press Enter after every separate condition; "
                "long text and multiple lines are supported.",
                10);
    const std::pair<const char*, const char*> cards[] = {{"returns", "Returns"},
                                                         {"exchanges", "Exchanges"}};
    for (const auto& [prefix, word] : cards) {
        tk::Widget card = tk::Widget::create(frame, "frame",
                                             {{"background", surface},
                                              {"highlightthickness", 1},
                                              {"highlightbackground", color::border},
                                              {"highlightcolor", color::border},
                                              {"padx", 14},
                                              {"pady", 12}});
        card.pack({{"fill", "x"}, {"pady", parts::pair(6, 12)}});
        // A std::string is needed before the suffixes are added, since `+` on two plain character
        // pointers does not compile. The first card yields returns_allowed, returns_days,
        // returns_conditions and returns_exclusions, the same names policy_form_values builds with
        // its own suffixes.
        const std::string key = prefix;
        const std::string title = word;
        switch_box(card, key, title);
        combo(card, key + "_allowed", title + " availability", STATE_OPTIONS);
        entry(card, key + "_days", title + " window in days");
        text(card, key + "_conditions", title + " conditions — one per line", 6);
        text(card, key + "_exclusions", title + " exclusions — one per line", 5);
    }
}

void PolicyCategoryForms::build_warranty() {
    tk::Widget frame =
        tab("Warranty", "warranty", "Only confirmed warranty terms should be entered.");
    // Leaves out the first option, "Not configured", because the category's switch already says
    // that. This relies on that option staying first in WARRANTY_OPTIONS, and on
    // policy_form_values falling back to "No warranty", which is still in the shortened list.
    combo(frame, "warranty_type", "Warranty type",
          std::vector<std::string>(WARRANTY_OPTIONS.begin() + 1, WARRANTY_OPTIONS.end()));
    entry(frame, "warranty_duration", "Duration");
    text(frame, "warranty_conditions", "Conditions — one per line", 6);
}

void PolicyCategoryForms::build_payments() {
    tk::Widget frame =
        tab("Payments", "payment", "Select only payment methods the Store currently accepts.");
    const std::string& surface = color::surface;
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    // Makes one box per entry of PAYMENT_METHODS, in table order, so a method added to that table
    // appears here without further work. Each box starts at "0".
    for (const PaymentMethod& method : PAYMENT_METHODS) {
        tk::Variable on("0");
        tk::Widget box = tk::Widget::create(frame, "checkbutton",
                                            with_focus_outline({{"text", tr(method.label)},
                                                                {"variable", on},
                                                                {"onvalue", "1"},
                                                                {"offvalue", "0"},
                                                                {"font", font::body},
                                                                {"foreground", color::text},
                                                                {"activeforeground", color::text},
                                                                {"background", surface},
                                                                {"activebackground", surface},
                                                                {"selectcolor", surface},
                                                                {"borderwidth", 0},
                                                                {"anchor", mirror::anchor()},
                                                                {"cursor", "hand2"}},
                                                               surface));
        box.pack({{"fill", "x"}, {"pady", parts::pair(3, 3)}});
        // The trace goes into traces_ so that it lives as long as the pane, and it holds the pane
        // weakly because the pane owns that list.
        traces_.push_back(on.on_write([weak] {
            if (auto self = weak.lock()) self->changed();
        }));
        // Keyed by the code, such as "BANK_TRANSFER", and not by the translated label, so the key
        // stays the same in either language and matches the codes policy_document looks up.
        payment_vars.emplace(method.code, on);
    }
    // Lines typed here count even when the "Other approved method" box is not ticked:
    // policy_document then adds OTHER to the methods itself.
    text(frame, "payment_other", "Other approved methods — one per line", 5);
}

// The section key "offers" has no field of its own name: its one switch decides for `promotions`,
// `discount_mode` and `discount_response` together. Leaving the mode at "Not configured" still
// lets the offers be written, but no discount record, and so no approved response either.
void PolicyCategoryForms::build_offers() {
    tk::Widget frame =
        tab("Offers & Discounts", "offers",
            "Offers are approved wording only. They do not calculate or apply a discount.");
    text(frame, "promotions", "Active informational offers — one per line", 6);
    combo(frame, "discount_mode", "How should discount requests be handled?", DISCOUNT_OPTIONS);
    text(frame, "discount_response", "Approved response (only for “Approved response only”)", 5);
}

void PolicyCategoryForms::build_proof() {
    tk::Widget frame =
        tab("Proof / Customer Trust", "proof",
            "These are claims the AI may repeat. Every claim needs documented evidence.");
    const std::string& surface = color::surface;
    std::weak_ptr<PolicyCategoryForms> weak = weak_from_this();
    // The number of rows is fixed at three. Active claims beyond the rows given to
    // policy_form_values are not shown but carried along in kept_claims, so changing this count
    // changes which claims can be edited.
    for (int n = 1; n <= 3; ++n) {
        tk::Widget row = tk::Widget::create(frame, "frame", {{"background", surface}});
        row.pack({{"fill", "x"}, {"pady", parts::pair(5, 8)}});
        tk::Widget label = tk::Widget::create(row, "label",
                                              {{"text", tr("Approved claim {n}", {{"n", n}})},
                                               {"font", font::small_semibold},
                                               {"foreground", color::text},
                                               {"background", surface},
                                               {"anchor", mirror::anchor()},
                                               {"justify", mirror::justify()}});
        label.pack({{"fill", "x"}});
        ProofRow proof;
        proof.claim_entry = text_entry(
            row, proof.claim,
            {{"relief", "solid"}, {"bd", 1}, {"highlightthickness", 0}, {"font", font::body}});
        proof.claim_entry.widget().pack({{"fill", "x"}, {"ipady", 6}, {"pady", parts::pair(4, 4)}});
        traces_.push_back(proof.claim.on_write([weak] {
            if (auto self = weak.lock()) self->changed();
        }));
        proof.evidence = choice_list(row, EVIDENCE_OPTIONS);
        // Rows go into proof_rows in the order shown, and their position is what ties them to a
        // claim, as they have no key in `vars`. `proof` is moved from here, so nothing may use it
        // after this line.
        proof_rows.push_back(std::move(proof));
    }
    // The evidence lists belong to rows and not to a keyed field, so their translation table is
    // filled by hand, once for all rows, under "proof_evidence". It leads from the shown text back
    // to the English option.
    auto& codes = combo_codes["proof_evidence"];
    for (const std::string& option : EVIDENCE_OPTIONS) codes.emplace(tr(option), option);
}

// The key "promises" serves both the switch and the text field. They do not clash, because
// switches are kept in section_enabled and multi-line fields in `texts`.
void PolicyCategoryForms::build_promises() {
    tk::Widget frame = tab("Service Promises", "promises",
                           "Add only concise commitments the Store can consistently keep.");
    text(frame, "promises", "Approved service commitments — one per line", 6);
}

}  // namespace quilvane::ui::components
