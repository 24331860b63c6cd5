/*
 * Copies each of the argc argument strings, unchanged and in order.
 */
#include "platform/Arguments.h"

namespace quillo {

std::vector<std::string> ProgramArguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace quillo
