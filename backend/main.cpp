// The program's entry: everything happens in the server module.
#include "server.hpp"

int main() {
    return corvane::server::run();
}
