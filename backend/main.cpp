// The program's entry: everything happens in the server module.
#include <string_view>
#include <vector>

#include "server.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return corvane::server::run(arguments);
}
