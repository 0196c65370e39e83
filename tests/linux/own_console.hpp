// Own processes whose console is a descriptor of the test's choosing.
#pragma once

#include "support/own_process.hpp"

namespace corvane::testing {

// As start_own, with standard output and error on `console` (discarded when negative).
own_process start_own_on_console(const std::filesystem::path& program, const std::string& argument,
                                 const std::map<std::string, std::string>& environment,
                                 int console);

}  // namespace corvane::testing
