// The fuzz programs' front-end folder, made once per process under a fresh temporary name.
#include "frontend_tree.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "check.hpp"
#include "support/frontend_fixture.hpp"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

fs::path fresh_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) violated("cannot make a temporary folder", pattern);
    // Canonical from the start, so containment is judged on the real path (/tmp may be a link).
    return fs::canonical(pattern);
}

frontend_tree make_tree() {
    const fs::path root = fresh_temp_dir();
    const frontend_tree tree{root, root / "frontend", root / "frontend" / "assets"};
    const std::string secret(SECRET_MARKER);
    write_file(tree.root / "secret.txt", secret);
    write_file(tree.frontend / "secret.txt", secret);
    write_file(tree.frontend / "assetsx" / "secret.txt", secret);  // a name sharing the prefix
    write_file(tree.frontend / "index.html", "<!doctype html><title>" + secret + "</title>");
    write_file(tree.assets / "app.css", "body{}");
    write_file(tree.assets / "js" / "deep" / "mod.js", "export {};");
    write_file(tree.assets / "a b.css", "p{}");
    write_file(tree.assets / "\xc3\xbc.js", "1;");  // u with diaeresis, in UTF-8
    fs::create_symlink(tree.assets / "app.css", tree.assets / "inside.css");
    fs::create_directory_symlink(tree.assets / "js", tree.assets / "js" / "deep" / "again");
    fs::create_symlink(tree.frontend / "secret.txt", tree.assets / "outside.txt");
    fs::create_symlink("../../secret.txt", tree.assets / "js" / "relative.txt");
    fs::create_directory_symlink(tree.root, tree.assets / "up");
    fs::create_directory_symlink(tree.frontend / "assetsx", tree.assets / "sibling");
    fs::create_symlink(tree.assets / "loop", tree.assets / "loop");
    // A FIFO, which a request must never wait on.
    if (::mkfifo((tree.assets / "pipe.css").c_str(), 0600) != 0) {
        violated("cannot make a FIFO", (tree.assets / "pipe.css").string());
    }
    return tree;
}

fs::path made_root;

void remove_tree() {
    std::error_code ec;
    fs::remove_all(made_root, ec);
}

}  // namespace

const frontend_tree& shared_frontend_tree() {
    static const frontend_tree tree = [] {
        frontend_tree made = make_tree();
        made_root = made.root;
        std::atexit(remove_tree);
        return made;
    }();
    return tree;
}

}  // namespace corvane::fuzz
