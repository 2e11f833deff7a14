/*
 * Turns a caught failure into the sentence an error box shows; the exception_ptr overload unwraps
 * its pointer and hands the result to the exception overload.
 */
#include "app/ui/components/failure_text.hpp"

#include "app/common/record_fields.hpp"
#include "app/ui/components/async_action.hpp"
#include "app/ui/i18n.hpp"

namespace quilvane::ui::components {

std::string failure_text(const std::exception& error, FailureText how) {
    if (dynamic_cast<const checked::MalformedAnswer*>(&error) != nullptr) {
        return tr(checked::MALFORMED_ANSWER_MESSAGE);
    }
    return how == FailureText::translated ? tr(error.what()) : std::string(error.what());
}

std::string failure_text(const std::exception_ptr& error, FailureText how) {
    try {
        // Rethrowing a null pointer is undefined, so null skips the throw and, like a thrown
        // non-std::exception, ends at the fixed text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_text(e, how);
    } catch (...) {
    }
    const std::string fixed = error_message(nullptr);
    return how == FailureText::translated ? tr(fixed) : fixed;
}

}  // namespace quilvane::ui::components
