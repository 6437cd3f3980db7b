#pragma once

// The result of work that may fail, from the file layer up: the work's value, or the failure that
// stopped it with the reason the failing operation gave. A result holds one or the other, never both,
// and is read only after it was asked which.
//
// A failure cannot pass unnoticed: the types are [[nodiscard]], and a debug build stops the program
// when a failure is destroyed, or overwritten, without anyone having asked the result whether it
// failed. Asking once (operator bool, or Error()) is enough; moving a result hands the duty on. A
// failure that changes nothing for the caller (a clean-up that may fail) is let go by Ignore().

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

namespace result_detail {

// Whether a failure was looked at; in a release build it keeps nothing and checks nothing. A copy or
// a move carries the duty to look, and the result it came from owes nothing any more.
class CFailureCheck {
public:
#ifdef NDEBUG
    void Fail() {}
    void Seen() const {}
#else
    CFailureCheck() = default;
    CFailureCheck(const CFailureCheck& other) noexcept : unseen(other.unseen) {
        other.unseen = false;
    }
    CFailureCheck& operator=(const CFailureCheck& other) noexcept {
        Verify();
        unseen = other.unseen;
        other.unseen = false;
        return *this;
    }
    ~CFailureCheck() {
        Verify();
    }

    void Fail() {
        unseen = true;
    }
    void Seen() const {
        unseen = false;
    }

private:
    void Verify() const {
        if (unseen) {
            std::fputs("internal error: a failure was dropped without being looked at\n", stderr);
            std::abort();
        }
    }

    mutable bool unseen = false;
#endif
};

} // namespace result_detail

// The value of work that may fail with an `E` (the operation's own error code, unless the layer
// above says more).
template <typename T, typename E = std::error_code> class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T setValue) : state(std::in_place_index<0>, std::move(setValue)) {}
    ErrorOr(E setError) : state(std::in_place_index<1>, std::move(setError)) { check.Fail(); }

    explicit operator bool() const {
        check.Seen();
        return state.index() == 0;
    }
    T& operator*() { return std::get<0>(state); }
    const T& operator*() const { return std::get<0>(state); }
    T* operator->() { return &std::get<0>(state); }
    const T* operator->() const { return &std::get<0>(state); }
    const E& Error() const {
        check.Seen();
        return std::get<1>(state);
    }
    void Ignore() const { check.Seen(); }

private:
    std::variant<T, E> state;
    result_detail::CFailureCheck check;
};

// The outcome of work that gives nothing but may fail with an `E`: success unless made of a failure.
template <typename E> class [[nodiscard]] ErrorOr<void, E> {
public:
    ErrorOr() = default;
    ErrorOr(E setError) : error(std::move(setError)) { check.Fail(); }

    explicit operator bool() const {
        check.Seen();
        return !error;
    }
    const E& Error() const {
        check.Seen();
        return *error;
    }
    void Ignore() const { check.Seen(); }

private:
    std::optional<E> error;
    result_detail::CFailureCheck check;
};
