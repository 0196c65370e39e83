// Text that many process entries share with one another and with the caches they come from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::platform {

// A text of an entry (a name, a program file's path, an account name) held by reference: the
// program facts a listing keeps and the account names it knows are pointed at, so that an
// entry copies a reference, never the text. Empty when the text is not known.
class shared_text {
  public:
    shared_text() = default;
    shared_text(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor): as optional
    // A text of its own.
    explicit shared_text(std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))) {}
    // A text that `owner` keeps alive; with no owner, one that lives as long as the program.
    shared_text(std::shared_ptr<const void> owner, const std::string& text) noexcept
        : text_(std::move(owner), &text) {}

    explicit operator bool() const noexcept { return text_ != nullptr; }
    const std::string& operator*() const noexcept { return *text_; }
    const std::string* operator->() const noexcept { return text_.get(); }
    std::string_view value_or(std::string_view fallback) const noexcept {
        return text_ ? std::string_view(*text_) : fallback;
    }
    std::optional<std::string_view> view() const noexcept {
        if (!text_) return std::nullopt;
        return std::string_view(*text_);
    }

    // Equal texts, compared only when they are not the very same one.
    friend bool operator==(const shared_text& a, const shared_text& b) noexcept {
        if (a.text_ == b.text_) return true;
        return a.text_ && b.text_ && *a.text_ == *b.text_;
    }
    friend bool operator==(const shared_text& a, std::string_view b) noexcept {
        return a.text_ && *a.text_ == b;
    }
    friend bool operator==(const shared_text& a, std::nullopt_t) noexcept { return !a.text_; }
    template <class Stream>
    friend Stream& operator<<(Stream& out, const shared_text& text) {
        return out << (text ? std::string_view(*text) : std::string_view("(none)"));
    }

  private:
    std::shared_ptr<const std::string> text_;
};

// A text of its own for what `text` holds, if anything.
inline shared_text own_text(std::optional<std::string> text) {
    if (!text) return {};
    return shared_text(std::move(*text));
}

}  // namespace corvane::platform
