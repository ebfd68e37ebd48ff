/*
 * Hands wdl2lua's failure lines to the steps library: the message is shortened there, and the path
 * and message are joined before being escaped together.
 */
#include "app/wdl2lua/Messages.h"

#include "steps/ConversionSteps.h"

namespace wendle {

std::string BriefMessage(std::string message, const std::string& input, const std::string& listed) {
    return steps::BriefMessage(std::move(message), input, listed);
}

std::string FailureLine(const std::string& input, const std::string& message) {
    return steps::ShownPath(input + ": " + message);
}

} // namespace wendle
