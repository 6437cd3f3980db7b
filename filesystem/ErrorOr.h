#pragma once

// The result of work that may fail, from the file layer up: the work's value, or the failure that
// stopped it with the reason the failing operation gave. A result holds one or the other, never both,
// and is read only after it was asked which.
//
// A failure cannot pass unnoticed: the types are [[nodiscard]], and a debug build stops the program
// when a failure is destroyed, or overwritten, without anyone having asked the result whether it
// failed. Asking once (operator bool, or Error()) is enough; moving a result hands the duty on.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

namespace result_detail {

// Whether a failure was looked at; in a release build it keeps nothing and checks nothing.
class CFailureCheck {
public:
#ifdef NDEBUG
    void Fail() {}
    void Seen() const {}
    void HandOver(const CFailureCheck&) {}
    void Verify() const {}
#else
    void Fail() {
        unseen = true;
    }
    void Seen() const {
        unseen = false;
    }
    // A copy or a move carries the duty to look: the moved-from result need not be asked.
    void HandOver(const CFailureCheck& other) {
        Verify();
        unseen = other.unseen;
        other.unseen = false;
    }
    void Verify() const {
        if (unseen) {
            std::fputs("internal error: a failure was dropped without being looked at\n", stderr);
            std::abort();
        }
    }

private:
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
    ErrorOr(const ErrorOr& other) : state(other.state) { check.HandOver(other.check); }
    ErrorOr(ErrorOr&& other) noexcept : state(std::move(other.state)) { check.HandOver(other.check); }
    ErrorOr& operator=(const ErrorOr& other) {
        state = other.state;
        check.HandOver(other.check);
        return *this;
    }
    ErrorOr& operator=(ErrorOr&& other) noexcept {
        state = std::move(other.state);
        check.HandOver(other.check);
        return *this;
    }
    ~ErrorOr() { check.Verify(); }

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

private:
    std::variant<T, E> state;
    result_detail::CFailureCheck check;
};

// The outcome of work that gives nothing but may fail with an `E`: success unless made of a failure.
template <typename E> class [[nodiscard]] ErrorOr<void, E> {
public:
    ErrorOr() = default;
    ErrorOr(E setError) : error(std::move(setError)) { check.Fail(); }
    ErrorOr(const ErrorOr& other) : error(other.error) { check.HandOver(other.check); }
    ErrorOr(ErrorOr&& other) noexcept : error(std::move(other.error)) { check.HandOver(other.check); }
    ErrorOr& operator=(const ErrorOr& other) {
        error = other.error;
        check.HandOver(other.check);
        return *this;
    }
    ErrorOr& operator=(ErrorOr&& other) noexcept {
        error = std::move(other.error);
        check.HandOver(other.check);
        return *this;
    }
    ~ErrorOr() { check.Verify(); }

    explicit operator bool() const {
        check.Seen();
        return !error;
    }
    const E& Error() const {
        check.Seen();
        return *error;
    }

private:
    std::optional<E> error;
    result_detail::CFailureCheck check;
};
